#pragma once

#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"

namespace portavo {

/// How a share of a server is to be mounted, and how it was found.
using PVRemoteShareFlags = std::uint64_t;
inline constexpr PVRemoteShareFlags PVRemoteShareAddedByServerAddress = 0x80;

/// A share of a server that is no backup device, such as one whose address the person typed.
/// Its location is the share's URL, never with a password. Thread-safe.
// TODO(backups): mounting it with its password, and the search for backups on it.
class PVSystem_Daemon_RemoteDiskShare final : public PVSystem_Daemon_RemoteBLDiskShare {
public:
    /// None for a URL without a share. A password in it is taken out and held in memory.
    static std::shared_ptr<PVSystem_Daemon_RemoteDiskShare>
    create(Url url, std::string humanName, PVRemoteShareFlags flags,
           std::optional<PVLongTermIdentifier> parentVaultbox = {}) {
        if (url.path.isRoot() || url.path.empty())
            return nullptr;
        std::shared_ptr<PVSystem_Daemon_RemoteDiskShare> share(new PVSystem_Daemon_RemoteDiskShare);
        share->setPassword(std::exchange(url.password, {}));
        share->setLocation(url);
        share->m_humanName = std::move(humanName);
        share->m_flags = flags;
        share->m_parentVaultbox = std::move(parentVaultbox);
        return share;
    }

    PVSystemClass systemClass() const override { return PVSystemClass::RemoteDiskShare; }
    const std::string& humanName() const { return m_humanName; }
    PVRemoteShareFlags flags() const { return m_flags; }
    const std::optional<PVLongTermIdentifier>& parentLongTermIdentifier() const {
        return m_parentVaultbox;
    }

    /// Only for the mount: it is neither logged, mirrored nor stored.
    std::optional<std::string> password() const { return m_password.get(); }
    /// An empty one forgets it.
    void setPassword(std::string password) {
        m_password.set(password.empty() ? std::nullopt : std::optional(std::move(password)));
    }

private:
    PVSystem_Daemon_RemoteDiskShare() = default;

    std::string m_humanName;
    PVRemoteShareFlags m_flags = 0;
    std::optional<PVLongTermIdentifier> m_parentVaultbox;
    Guarded<std::optional<std::string>> m_password;
};

} // namespace portavo
