#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"

#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/text/Localization.h"
#include "platform/system/processes/RunningSystem.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

using Image = PVSystem_Daemon_BLSparseBundle;

namespace {

constexpr std::string_view modelIDKey = "com.quinvo.vovazud.ModelID";
/// Its object is the Path of the mount point that has been looked at.
constexpr std::string_view volumeFinishedProcessing = "PVVolumeFinishedProcessing";
constexpr std::string_view mountErrorNotification = "PVRemoteVaultboxMountErrorNotification";
constexpr int attempts = 3;

std::string nameWithoutExtension(const Path& image) {
    const std::string name = image.withoutTrailingSlash().name();
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string reasonFor(const std::optional<Error>& error) {
    if (error && error->domain() == BLSparsebundleErrorDomain) {
        if (error->code() == BLSparsebundleError::authentication)
            return localized("MOUNT_FAILED_AUTHENTICATION_ERROR");
        if (error->code() == BLSparsebundleError::busy)
            return localized("MOUNT_FAILED_SPARSEBUNDLE_BUSY_ERROR");
    }
    return localized("MOUNT_FAILED_GENERIC_ERROR");
}

} // namespace

std::shared_ptr<Image> Image::create(const Path& sparseBundle, const Path& volume,
                                     std::optional<PVLongTermIdentifier> parentLongTermIdentifier) {
    std::shared_ptr<Image> image(
        new Image(sparseBundle, volume, std::move(parentLongTermIdentifier)));
    image->setPath(image->m_sparseBundleURL);
    image->setState(image->m_encryptedBundle ? PVSystemState::NotMounted : PVSystemState::Mounting);
    const Dictionary machine = image->m_blSparseBundle.machineIDProperties();
    if (const auto found = machine.find(modelIDKey); found != machine.end())
        image->setModelID(found->second.asString());
    image->m_mountedVolumes = notifications::observe(
        volumeFinishedProcessing,
        [weak = std::weak_ptr(image)](const notifications::Notification& notification) {
            const Path* mountPoint = notification.objectAs<Path>();
            if (const auto alive = weak.lock(); alive && mountPoint)
                alive->volumeMounted(*mountPoint);
        });
    return image;
}

Image::PVSystem_Daemon_BLSparseBundle(const Path& sparseBundle, const Path& volume,
                                      std::optional<PVLongTermIdentifier> parent)
    : m_sparseBundleURL(sparseBundle.asFolder()),
      m_volume(volume.asFolder()),
      m_systemName(nameWithoutExtension(sparseBundle)),
      m_parentLongTermIdentifier(std::move(parent)),
      m_blSparseBundle(m_sparseBundleURL),
      m_encryptedBundle(BLSparsebundle::encryptionStatus(m_sparseBundleURL).has_value()) {}

Image::~PVSystem_Daemon_BLSparseBundle() = default;

void Image::invalidate() {
    unmount();
    PVSystem_Daemon::invalidate();
}

// Facts

std::optional<std::string> Image::volumeName() const {
    return m_volume.withoutTrailingSlash().name();
}

std::string Image::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_BACKLORE_VOLUME");
}

std::string Image::description() const {
    return fmt::format(
        "{}\nName\t\t:\t{}\nEncrypted\t\t:\t{}\nPath\t\t:\t{}\nURL\t\t:\t{}\nParent\t\t:\t{}\n"
        "Children\t:\tCount\t:\t{}",
        PVSystem_Daemon::description(), m_systemName, m_encryptedBundle ? "Yes" : "No",
        path().value_or(Path()), m_sparseBundleURL,
        m_parentLongTermIdentifier
            ? fmt::format("{}", m_parentLongTermIdentifier->primaryIdentifier)
            : std::string("(null)"),
        childSystems().size());
}

std::optional<Icon> Image::modelIcon() const {
    if (state() == PVSystemState::Mounted) {
        const Systems children = childSystems();
        if (children.size() == 1)
            return children.front()->modelIcon();
    }
    return PVSystem_Daemon::modelIcon();
}

std::uint64_t Image::foundSystems() const {
    return m_backloreSystemsQueue.sync([this] { return m_foundSystems; });
}

std::set<Path> Image::mountPoints() const {
    return m_mountPointsQueue.sync([this] { return m_mountPoints; });
}

std::vector<std::string_view> Image::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Daemon::keysAffectedBy(key);
    if (key == "state")
        keys.insert(keys.end(), {"availableAction", "modelIcon"});
    else if (key == "childSystems")
        keys.push_back("modelIcon");
    return keys;
}

std::optional<PVProperty> Image::property(std::string_view key) {
    static const PVPropertyTable<Image> table{
        {"encryptedBundle", [](const Image& self) { return self.encryptedBundle(); }},
        {"foundSystems",
         [](const Image& self) { return static_cast<std::int64_t>(self.foundSystems()); }},
        {"totalSystems",
         [](const Image& self) { return static_cast<std::int64_t>(self.totalSystems()); }},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

// Children

PVSystem_Daemon::Systems Image::childSystems() const {
    return m_backloreSystemsQueue.sync([this] { return m_backloreSystems; });
}

void Image::registerBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& backup) {
    if (!backup)
        return;
    m_backloreSystemsQueue.sync([&] {
        PVLogging::info("{}: Adding new child: {}", terseDescription(),
                        backup->primaryIdentifier());
        std::erase(m_backloreSystems, backup);
        m_backloreSystems.push_back(backup);
        m_foundSystems = m_backloreSystems.size();
    });
    didChange("childSystems");
    didChange("foundSystems");
    const PVSystemState now = state();
    if (now == PVSystemState::NotMounted || now == PVSystemState::Mounting ||
        now == PVSystemState::MountingBackups)
        setState(PVSystemState::Mounted);
}

void Image::unRegisterBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& backup) {
    if (!backup)
        return;
    PVLogging::info("{}: Unregistering Volume: {}", terseDescription(), backup->terseDescription());
    m_backloreSystemsQueue.sync([&] {
        std::erase(m_backloreSystems, backup);
        m_foundSystems = m_backloreSystems.size();
    });
    didChange("childSystems");
    didChange("foundSystems");
}

void Image::updateTotalSystems(std::uint64_t count) {
    if (count == m_totalSystems)
        return;
    PVLogging::info("{}: Total Volumes = {}", terseDescription(), count);
    m_totalSystems = count;
    didChange("totalSystems");
}

// Attaching

void Image::mountSparseBundleBackupsWithPassword(const std::optional<std::string>& password) {
    const std::string name = terseDescription();
    PVLogging::info("{}: Mounting: attempting", name);
    setState(PVSystemState::Mounting);
    auto& scanner = PVSystemScanner::sharedScanner();
    const bool lost = scanner.isSourceLost();

    if (m_encryptedBundle && !lost) {
        if (!password) {
            PVLogging::info("{}: Mounting: Encrypted with no password provided - will not mount",
                            name);
            setState(PVSystemState::NotMounted);
            return;
        }
        const auto account = m_blSparseBundle.encryptionUUID();
        if (!account ||
            !PVMigrateUserToolBox::storeSystemKeychainPassword(*password, *account, m_systemName)) {
            setStateErrorReasonKey(localized("MOUNT_FAILED_GENERIC_ERROR"));
            setState(PVSystemState::MountFailed);
            return;
        }
    } else if (m_encryptedBundle) {
        PVLogging::info("{}: Mounting: Encrypted with no password provided - Source is currently "
                        "lost - have password previously saved - proceed.",
                        name);
    }

    const auto plugin = scanner.registeredPluginOfType<PVNVaultbox_DiscoveryPlugin>();
    if (!plugin) {
        PVLogging::error("{}: Mounting: no network backup plug-in to attach on", name);
        failed(std::nullopt);
        return;
    }
    plugin->mountingSparsebundlesSerialQueue().async(
        [self = self<Image>(), lost] { self->attachSerially(lost); });
}

void Image::attachSerially(bool lost) {
    const std::string name = terseDescription();
    PVLogging::info("{}: Mounting serially now", name);
    int tries = attempts;
    std::optional<Error> error;
    for (;;) {
        if (lost && tries <= attempts - 1) {
            PVLogging::info("{}: Mounting: retrying (attempt #{})", name, attempts + 1 - tries);
            error.reset();
        }
        const auto attachedNow =
            m_blSparseBundle.attach(BLSparsebundle::readOnlyFileMode, /*autoMount=*/true);
        std::optional<Path> mountPoint;
        if (attachedNow) {
            mountPoint = m_blSparseBundle.vovazuDiskMountPoint();
            if (mountPoint) {
                m_mountPointsQueue.sync([&] { attached(*mountPoint, lost); });
                return;
            }
            PVLogging::info("{}: Mounting: Unsuccessful at mountpoint: {} - Error: {}", name,
                            mountPoint, error);
        } else {
            error = attachedNow.error();
        }
        if (m_blSparseBundle.unmountForce(true))
            m_blSparseBundle.eject();
        if (!lost || --tries <= 0)
            break;
        PVLogging::info("{}: Mounting: Will retry in {}s", name, retryDelay.count());
        Clock::sleep(retryDelay);
    }
    failed(error);
}

/// On the mount points' queue.
void Image::attached(const Path& mountPoint, bool lost) {
    const std::string name = terseDescription();
    PVLogging::info("{}: Mounting: Successful at mountpoint: {} ", name, mountPoint);
    Path kept = mountPoint;
    if (lost) {
        const auto recorded = PVSystemScanner::sharedScanner().getLostSourceParentMountPoint();
        if (recorded && recorded->asFolder() == mountPoint.asFolder()) {
            PVLogging::info("{}: Mounting: Mountpoints of lost and regained are the same, no need "
                            "to match.",
                            name);
        } else if (!recorded) {
            PVLogging::error("{}: Mounting: No mountpoint of the lost source was recorded; the "
                             "image stays at {}",
                             name, mountPoint);
        } else {
            PVLogging::info("{}: Mounting: Mountpoints of lost [{}] and regained [{}] are not the "
                            "same, need to match.",
                            name, *recorded, mountPoint);
            // Only a volume that really is there now is taken to be there.
            const auto moved = m_blSparseBundle.moveMountPoint(*recorded);
            if (moved)
                kept = recorded->asFolder();
            else
                PVLogging::error("{}: Mounting: Could not match the mountpoint: {}", name,
                                 moved.error());
            PVLogging::info("{}: Mounting: Mountpoint matched to {} [{}]", name, kept,
                            moved ? 0 : -1);
        }
    }
    m_mountPoints.insert(kept);
    setStateErrorReasonKey(std::nullopt);
    setState(PVSystemState::Mounted);
}

void Image::failed(const std::optional<Error>& error) {
    PVLogging::info("{}: Mounting: ERROR: Failed with {}", terseDescription(),
                    error ? error->description() : std::string("(null)"));
    RunningSystem::shared()->postDistributedNotification(mountErrorNotification,
                                                         localized("VAULTBOX_MOUNT_ERROR"));
    setStateErrorReasonKey(reasonFor(error));
    setState(PVSystemState::MountFailed);
}

// Unmounting

void Image::unmount() {
    if (state() != PVSystemState::Mounted)
        return;
    const std::string name = terseDescription();
    PVLogging::info("{}: Unmount try", name);
    m_mountPointsQueue.sync([&] {
        std::set<Path> ejected;
        for (const Path& mountPoint : m_mountPoints) {
            if (!ejectMountPoint(mountPoint)) {
                PVLogging::info("{}: Unmount: Failure at MountPoint: {}", name, mountPoint);
                continue;
            }
            PVLogging::info("{}: Unmount: Success at MountPoint: {}", name, mountPoint);
            ejected.insert(mountPoint);
            m_backloreSystemsQueue.sync([&] {
                for (const auto& child : m_backloreSystems)
                    child->setState(PVSystemState::NotMounted);
            });
        }
        for (const Path& mountPoint : ejected)
            m_mountPoints.erase(mountPoint);
        if (m_mountPoints.empty()) {
            PVLogging::info("{}: State: NotMounted.", name);
            setState(PVSystemState::NotMounted);
        }
    });
}

void Image::volumeMounted(const Path& mountPoint) {
    m_mountPointsQueue.sync([&] {
        if (m_mountPoints.contains(mountPoint.asFolder()) && state() != PVSystemState::Mounted) {
            PVLogging::info("{}: Received notification: Mounted at mountPpont: {}",
                            terseDescription(), mountPoint);
            setState(PVSystemState::Mounted);
        }
    });
}

} // namespace portavo
