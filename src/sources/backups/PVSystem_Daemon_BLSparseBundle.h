#pragma once

#include "platform/backup/BLSparsebundle.h"
#include "platform/base/queues/Queue.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/PVSystem_Daemon.h"

#include <set>

namespace portavo {

/// A backup disk image on a share or a volume: not a source itself, but the parent of the backup
/// sets on its attached volume. It knows without attaching whether the image is encrypted. An
/// encrypted one is attached only once a password is given, which goes to the system keychain
/// and is never logged or kept here. While the finalized source is lost it is attached again, up
/// to three times, and put back at the mount point the source was recorded with. Thread-safe;
/// attaches run one at a time on the network backup plug-in's mounting queue.
class PVSystem_Daemon_BLSparseBundle : public PVSystem_Daemon {
public:
    /// The image `sparseBundle` lies on the volume or share mounted at `volume`; the parent is
    /// the share's long-term identifier, if it lies on one.
    static std::shared_ptr<PVSystem_Daemon_BLSparseBundle>
    create(const Path& sparseBundle, const Path& volume,
           std::optional<PVLongTermIdentifier> parentLongTermIdentifier);
    ~PVSystem_Daemon_BLSparseBundle() override;

    PVSystemClass systemClass() const override { return PVSystemClass::BLSparseBundle; }
    PVSystemType systemType() const override { return PVSystemType::BackloreSparseBundle; }
    bool selectableSystem() const override { return false; }
    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    /// While not mounted: the assistant may offer to mount it, and ask for a password.
    bool availableAction() const override { return state() == PVSystemState::NotMounted; }
    Systems childSystems() const override;
    /// The name of the volume that holds the image.
    std::optional<std::string> volumeName() const override;
    /// The image's name without its extension.
    std::optional<std::string> systemName() const override { return m_systemName; }
    /// With one child once mounted, the child's.
    std::optional<Icon> modelIcon() const override;
    std::string accessibilityDescription() const override;
    std::string description() const override;
    std::string terseDescription() const override { return PVSystem_Daemon::description(); }

    void invalidate() override;
    void mount() override { mountSparseBundleBackupsWithPassword(std::nullopt); }
    void mountWithCredentials(const std::string& password) override {
        mountSparseBundleBackupsWithPassword(password);
    }
    /// Returns at once; the state tells the outcome. Without a password an encrypted image stays
    /// unmounted, unless the source is lost, when the stored password serves.
    void mountSparseBundleBackupsWithPassword(const std::optional<std::string>& password);
    /// Ejects every mount point of the image; the children go to state 0 with each.
    void unmount() override;

    // Children: the backup sets on the attached volume

    void registerBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& backup);
    void unRegisterBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& backup);
    /// The number of backed-up volumes of the machine whose backups the image holds.
    void updateTotalSystems(std::uint64_t count);

    bool encryptedBundle() const { return m_encryptedBundle; }
    const Path& sparseBundleURL() const { return m_sparseBundleURL; }
    /// The volume that holds the image.
    const Path& volume() const { return m_volume; }
    std::uint64_t foundSystems() const;
    std::uint64_t totalSystems() const { return m_totalSystems; }
    std::set<Path> mountPoints() const;
    const std::optional<PVLongTermIdentifier>& parentLongTermIdentifier() const {
        return m_parentLongTermIdentifier;
    }
    BLSparsebundle& blSparseBundle() { return m_blSparseBundle; }

    std::optional<PVProperty> property(std::string_view key) override;

    /// How long a lost source's attach waits before it tries again.
    static constexpr Seconds retryDelay = Seconds(60);

protected:
    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;

private:
    PVSystem_Daemon_BLSparseBundle(const Path& sparseBundle, const Path& volume,
                                   std::optional<PVLongTermIdentifier> parent);

    void attachSerially(bool lost);
    void attached(const Path& mountPoint, bool lost);
    void failed(const std::optional<Error>& error);
    void volumeMounted(const Path& mountPoint);

    const Path m_sparseBundleURL;
    const Path m_volume;
    const std::string m_systemName;
    const std::optional<PVLongTermIdentifier> m_parentLongTermIdentifier;
    BLSparsebundle m_blSparseBundle;
    const bool m_encryptedBundle;
    std::atomic<std::uint64_t> m_totalSystems = 0;

    /// Guards the children and their number.
    const Queue m_backloreSystemsQueue =
        Queue::serial("com.quinvo.korlane.portavod.pvsystem.blspacebundle.backlores");
    Systems m_backloreSystems;
    std::uint64_t m_foundSystems = 0;

    /// Guards the mount points.
    const Queue m_mountPointsQueue =
        Queue::serial("com.quinvo.korlane.portavod.pvsystem.blspacebundle.mountpoints");
    std::set<Path> m_mountPoints;

    Observation m_mountedVolumes;
};

} // namespace portavo
