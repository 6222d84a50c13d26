#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"
#include "utils/access/PVResourceValues.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

namespace packages {
struct BundleInfo;
}

/// Where an item of a system can be read on this computer.
struct PVRemoteFile {
    /// Also given for an item that does not exist.
    Path localPath;
    bool exists = false;
};

/// The way to the items stored on a system, whatever its kind. Paths that go in are as the system
/// itself sees them ("/Library/Preferences/"); those that come out are paths of this computer.
///
/// Thread-safe. For a network computer a call may block while the source answers.
class PVSystem_FileManagerProtocol {
public:
    /// How far pathToRemoteFile() goes. Each step costs a network source more.
    enum class Lookup {
        /// Nothing is looked at, and `exists` stays false.
        PathOnly,
        Existence,
        /// The item can be read at its local path afterwards.
        MakeAvailable,
    };

    virtual ~PVSystem_FileManagerProtocol() = default;

    virtual bool activate() = 0;
    /// Releases what activate() prepared.
    virtual void cleanup() = 0;
    virtual bool isFileSystemReady() const = 0;

    /// The path is clamped, so the answer never lies outside the system.
    virtual PVRemoteFile pathToRemoteFile(const Path& path, Lookup lookup) = 0;
    /// Keyed by the paths as given. A missing item has no entry.
    virtual Result<std::map<Path, PVResourceValues>>
    resourceValuesForKeys(const PVResourceKeys& keys, const std::vector<Path>& paths) = 0;
    /// Keyed by the paths as given. What is no bundle has no entry.
    virtual std::map<Path, packages::BundleInfo>
    bundleInformationAtPaths(const std::vector<Path>& paths) = 0;

    // The roots end in "/". A PC has none, nor has a computer that is not connected.
    virtual std::optional<Path> slash() const = 0;
    /// Holds the homes, "/Library" and "/private/var/db": on a split system, the data volume.
    virtual std::optional<Path> userContentRoot() const = 0;
    /// The root to which the users' home paths ("/Users/anna") are relative.
    virtual std::optional<Path> userHomeRoot() const = 0;

    virtual std::optional<std::string> productVersion() = 0;
    virtual std::optional<std::string> buildVersion() = 0;

    /// For the log.
    virtual std::string_view className() const = 0;

    // Short forms of pathToRemoteFile().
    Path localPath(const Path& path);
    bool exists(const Path& path);
    /// None if the item does not exist.
    std::optional<Path> makeAvailable(const Path& path);
    /// The contents of a property list; none if it is missing or holds no dictionary.
    std::optional<Dictionary> readDictionary(const Path& path);
};

} // namespace portavo
