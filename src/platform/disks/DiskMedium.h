#pragma once

#include "platform/base/Result.h"
#include "platform/disks/DiskFacts.h"

#include <set>
#include <string>
#include <vector>

namespace portavo {

/// The keys of an encrypted volume. Thread-safe.
class DiskEncryption {
public:
    struct User {
        std::string shortName;
        /// Empty for a user who is being removed.
        std::string password;
    };

    virtual ~DiskEncryption() = default;

    virtual bool isLocked() const = 0;
    /// Encrypted, but with a key that no password protects.
    virtual bool isDefaultEffaceable() const = 0;
    virtual bool validatePassword(const std::string& password) const = 0;
    /// Called by DLManager::unlock(), which also tells everybody.
    virtual Result<void> unlock(const std::string& password) = 0;

    /// The short names of those who can unlock the volume.
    virtual std::set<std::string> users() const = 0;
    virtual Result<void> manageUsers(const std::string& password, const std::vector<User>& adding,
                                     const std::vector<User>& removing) = 0;
};

enum class Unmount {
    /// Fails while a file is open.
    IfIdle,
    /// The volume goes out of reach at once, and is let go when its last file is closed.
    Forced,
};

/// What stands behind a disk: a folder, an image, a device. Only the DLManager mounts and unmounts
/// it, one call at a time.
class DiskMedium {
public:
    virtual ~DiskMedium() = default;

    virtual DiskFacts facts() const = 0;
    /// Answers the host folder that now holds the volume's files.
    virtual Result<HostPath> mount() = 0;
    /// A medium that is not mounted has nothing to do.
    virtual Result<void> unmount(Unmount how) = 0;
    /// Null for a volume that is not encrypted. It lives as long as the medium.
    virtual DiskEncryption* encryption() { return nullptr; }
};

} // namespace portavo
