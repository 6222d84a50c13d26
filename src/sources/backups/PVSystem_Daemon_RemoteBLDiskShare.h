#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// How a share of a server is to be mounted, and how it was found.
using PVRemoteShareFlags = std::uint64_t;
inline constexpr PVRemoteShareFlags PVRemoteShareMountWithDFP = 0x1;
inline constexpr PVRemoteShareFlags PVRemoteShareMountWithSMB = 0x2;
inline constexpr PVRemoteShareFlags PVRemoteShareGuestAccess = 0x4;
inline constexpr PVRemoteShareFlags PVRemoteShareSinglePassword = 0x10;
inline constexpr PVRemoteShareFlags PVRemoteShareAddedByServerAddress = 0x80;
/// Named after the account, and never mounted with SMB.
inline constexpr PVRemoteShareFlags PVRemoteShareNamedAfterAccount = 0x1000;

/// A share of a network backup device. Its location is the share's URL, never with a password;
/// the backup disk images and backups found on it are its children. Thread-safe.
class PVSystem_Daemon_RemoteBLDiskShare : public PVSystem_Daemon {
public:
    /// None for a URL without a share path. A password in it is taken out and held in memory.
    static std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>
    create(const Url& url, std::string humanName, PVRemoteShareFlags flags,
           std::optional<PVLongTermIdentifier> parentVaultbox);

    PVSystemClass systemClass() const override { return PVSystemClass::RemoteBLDiskShare; }
    PVSystemType systemType() const override { return PVSystemType::RemoteDiskShare; }
    std::optional<std::string> UUID() const override;
    std::optional<std::string> systemName() const override { return humanName(); }
    std::optional<std::string> systemVersion() const override;
    bool isInternal() const override { return false; }
    bool selectableSystem() const override { return false; }
    bool isMountableByUser() const override { return true; }
    bool availableAction() const override { return !isMounting(); }
    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    bool isMounting() const override;
    /// The share's name.
    std::optional<std::string> volumeName() const override { return shareName(); }
    std::optional<Icon> modelIcon() const override { return std::nullopt; }
    std::optional<Icon> volumeIcon() const override;
    std::string accessibilityDescription() const override;
    Systems childSystems() const override { return m_backloreSystems.get(); }
    std::string description() const override;
    std::string terseDescription() const override { return PVSystem_Daemon::description(); }

    void mount() override { mount(true); }
    /// Keeps the password in memory for this mount and the next, then mounts.
    void mountWithCredentials(const std::string& password) override;
    /// True when it mounted. With `searchForBackups` the backups on it are looked for afterwards.
    bool mount(bool searchForBackups);
    void unmount() override;
    void invalidate() override;

    /// Makes a backup or a disk image that lies on the share one of its children.
    void registerBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& system);
    void unRegisterBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& system);
    /// Returns at once; the search runs on the global queue, and a share still in state 2 when it
    /// ends goes to 3.
    void searchForBackupsAtMountpoint(const Path& mountPoint);

    /// The relative path of the share's URL.
    std::optional<std::string> shareName() const { return m_shareName.get(); }
    const std::string& humanName() const { return m_humanName; }
    std::int64_t sharedSystems() const { return m_sharedSystems; }
    std::int64_t dmgsProcessed() const { return m_dmgsProcessed; }
    PVRemoteShareFlags flags() const { return m_flags; }
    const std::optional<PVLongTermIdentifier>& parentLongTermIdentifier() const {
        return m_parentVaultbox;
    }
    std::optional<Path> mountPoint() const { return m_mountPoint.get(); }

    bool mountWithDFP() const { return (m_flags & PVRemoteShareMountWithDFP) != 0; }
    bool mountWithSMB() const {
        return (m_flags & PVRemoteShareMountWithSMB) != 0 &&
               (m_flags & PVRemoteShareNamedAfterAccount) == 0;
    }
    bool usesGuestAccess() const { return (m_flags & PVRemoteShareGuestAccess) != 0; }
    bool usesSinglePassword() const { return (m_flags & PVRemoteShareSinglePassword) != 0; }
    bool mountedFromServer() const { return (m_flags & PVRemoteShareAddedByServerAddress) != 0; }
    bool requiresUsername() const { return !usesGuestAccess() && !usesSinglePassword(); }

    /// Only for the mount: it is neither logged, mirrored nor stored.
    std::optional<std::string> password() const { return m_password.get(); }
    /// An empty one forgets it.
    void setPassword(std::string password);

    std::optional<PVProperty> property(std::string_view key) override;

    // Each mount gets a folder of its own, so that a share that went away unseen never stands in
    // the way of its return.

    /// Unmounts what earlier mounts of this server left, and removes empty folders.
    void cleanExSparseBundleMountPaths();
    /// None when it cannot be made.
    std::optional<Path> createUniqueMountPointFolderForSparseBundleMounts();

protected:
    PVSystem_Daemon_RemoteBLDiskShare(std::string humanName, PVRemoteShareFlags flags,
                                      std::optional<PVLongTermIdentifier> parentVaultbox)
        : m_humanName(std::move(humanName)),
          m_flags(flags),
          m_parentVaultbox(std::move(parentVaultbox)) {}
    /// Takes the password out of the URL and makes it the share's location.
    bool initWithURL(Url url);
    /// Mounts through a session with the server, in a folder of the share's own.
    virtual bool mountAuthenticated(bool searchForBackups);
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

    void setShareName(std::optional<std::string> name);
    void setMountPoint(std::optional<Path> mountPoint) { m_mountPoint.set(std::move(mountPoint)); }

private:
    /// Refuses an address whose host or share path would lead out of the share's folder.
    bool hasSafeLocation() const;
    void finishSearch();

    const std::string m_humanName;
    const PVRemoteShareFlags m_flags;
    const std::optional<PVLongTermIdentifier> m_parentVaultbox;
    Guarded<std::optional<std::string>> m_shareName;
    Guarded<std::optional<Path>> m_mountPoint;
    Guarded<std::optional<std::string>> m_password;
    std::atomic<std::int64_t> m_sharedSystems = 0;
    std::atomic<std::int64_t> m_dmgsProcessed = 0;
    /// Guards the children and their count together.
    mutable std::mutex m_childrenMutex;
    Guarded<Systems> m_backloreSystems;
};

} // namespace portavo
