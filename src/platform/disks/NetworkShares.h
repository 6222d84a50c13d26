#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/base/text/Url.h"
#include "platform/disks/DiskMedium.h"

#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Shares of file servers, mounted into this computer's folders. Only SMB can be had: a share of
/// the platform's own file-sharing protocol fails as a mount. Nothing here can ask a person for a
/// password, so credentials come from the address, the keychain or the caller. Thread-safe.
///
/// What is mounted is unmounted when the process exits.
class NetworkShares : public Service<NetworkShares> {
public:
    /// The schemes of the two protocols.
    static constexpr std::string_view smbScheme = "smb";
    static constexpr std::string_view dfpScheme = "dfp";

    struct Credentials {
        /// Empty for a share that takes a password alone, or a guest.
        std::string user;
        std::string password;
    };

    static std::shared_ptr<NetworkShares> createDefault();

    /// Whether a share's address can name a place safely: a host that is a name or an address and
    /// a share path of plain components. Anything else is refused before it is joined to a folder.
    static bool isUsableShareURL(const Url& share);

    /// Opens a session with the share's server and answers the credentials to mount with: the
    /// address's own user and password, or else those that the keychain holds for the share, or
    /// else a guest's. Fails with EHOSTUNREACH when an SMB server does not answer on the share's
    /// port; the credentials themselves are only tried by the mount.
    virtual Result<Credentials> openSession(const Url& share) const = 0;

    /// Mounts the share at `folder`, a folder of this computer that exists, and answers the path at
    /// which it is mounted. Fails with ENOTSUP for a scheme other than SMB, and with the server's
    /// refusal, or EHOSTUNREACH, when the share cannot be reached.
    virtual Result<Path> mountShare(const Url& share, const Path& folder,
                                    const Credentials& credentials) = 0;
    /// Mounts the share in a folder of its own below "/Volumes", with the credentials of a session.
    /// Answers the paths at which it is mounted.
    virtual Result<std::vector<Path>> mountURL(const Url& share) = 0;
    /// A path that holds no share of these is no failure.
    virtual Result<void> unmount(const Path& mountPoint, Unmount how = Unmount::IfIdle) = 0;

    /// The share that holds a path, whether the path is its mount point or lies inside it: its
    /// scheme, host and share path. None for a path of a local volume.
    virtual std::optional<Url> serverURLForMountPoint(const Path& path) const = 0;
    /// Whether a share is mounted at exactly that path.
    virtual bool isMountPoint(const Path& path) const = 0;
    /// The mount points, in no order.
    virtual std::vector<Path> mountPoints() const = 0;

    /// The scheme of the protocol that a server speaks, for an address typed without one. None
    /// when no known port answers.
    virtual std::optional<std::string> schemeForServer(const std::string& server) const = 0;
};

} // namespace portavo
