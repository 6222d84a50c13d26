#include "sources/backups/PVSystem_Daemon_BackloreBased.h"

#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/BetaProgram.h"
#include "service/protocol/PVPropertyTable.h"
#include "sources/PVSystemTransformers.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {
namespace {

using Backup = PVSystem_Daemon_BackloreBased;

constexpr double networkedBytesPerSecond = 10485760.0;
constexpr double localBytesPerSecond = 31457280.0;
constexpr std::string_view versionFile = "System/Library/Basework/SystemVersion.plist";
constexpr std::string_view attributePrefix = "com.quinvo.backlore.private.volumestore.";
constexpr std::string_view backupIcon = "com.quinvo.generic-backlore-disk";

std::shared_ptr<PVNVaultbox_DiscoveryPlugin> backupDevicePlugin() {
    return PVSystemScanner::sharedScanner().registeredPluginOfType<PVNVaultbox_DiscoveryPlugin>();
}

std::string orNull(const std::optional<std::string>& text) {
    return text.value_or("(null)");
}

} // namespace

Dictionary PVBackupListEntry::toDictionary() const {
    Dictionary entry{{"backup_date", Value(backupDate)},
                     {"volume_info", Value(volumeInfo)},
                     {"mount_point", Value(mountPoint)}};
    if (zaDiskID)
        entry.emplace("zaDisk_id", Value(*zaDiskID));
    if (remoteDiskID)
        entry.emplace("remoteDisk_id", Value(*remoteDiskID));
    if (isLatest)
        entry.emplace("is_latest", Value(true));
    return entry;
}

// Making one

Backup::PVSystem_Daemon_BackloreBased(Origin& origin, bool isLatestBackup)
    : m_mountPoint(std::move(origin.mountPoint)),
      m_session(std::move(origin.session)),
      m_volumeStore(std::move(origin.volumeStore)),
      m_machineStore(std::move(origin.machineStore)),
      m_machineName(m_machineStore->name),
      m_storageVolume(m_session ? std::optional(m_session->dataVolumeMountPoint().string())
                                : std::nullopt),
      m_backupCompletedDate(m_volumeStore->dateBackupCompleted),
      m_filesystemType(m_volumeStore->fileSystemType == "xvfs" ? PVFileSystemType::XVFS
                                                               : PVFileSystemType::OLFS),
      m_isLatestBackup(isLatestBackup) {}

std::shared_ptr<Backup> Backup::create(Origin origin, bool isFinalSelectedSystem,
                                       bool isLatestBackup,
                                       std::optional<std::string> ineligibilityReason) {
    const Path root = origin.volumeStore.url;
    std::optional<std::string> diskID = origin.zaDiskID;
    std::optional<Url> remote = origin.remoteDiskID;
    const std::shared_ptr<Backup> backup(new Backup(origin, isLatestBackup));
    backup->initWithPath(root);
    backup->setZaDiskID(std::move(diskID));
    backup->setRemoteDiskID(std::move(remote));
    backup->setVolumeName(backup->m_volumeStore->name);
    backup->setModelID(backup->m_machineStore->hardwareModelIdentifier);
    backup->setIsFinalSelectedSystem(isFinalSelectedSystem);
    if (ineligibilityReason) {
        backup->setIneligible(true);
        backup->setIneligibleReasonKey(std::move(ineligibilityReason));
    }

    backup->m_backupProductVersion = backup->readVersion("ProductUserVisibleVersion", "product");
    backup->m_backupBuildVersion = backup->readVersion("ProductBuildVersion", "build");

    backup->setState(PVSystemState::Mounted);
    backup->didChange("systemAndDataMounted");
    backup->retrieveBackups();
    backup->determineEnrolledBetaProgram();
    return backup;
}

PVScannerStateMask Backup::requiredScannerState() {
    return PVSystem_Daemon::requiredScannerState(PVSystemClass::Plain) | PVScanningVaultbox |
           PVScanningLocalVolumes;
}

std::optional<std::string> Backup::readVersion(std::string_view key, std::string_view name) const {
    if (!m_volumeStore) {
        PVLogging::error("{}: Error: {}Version = nil for BLBased:volumeURL = {}",
                         terseDescription(), name, Value());
        return std::nullopt;
    }
    const Path& root = m_volumeStore->url;
    std::optional<std::string> version;
    if (const auto file = plist::read(root / versionFile))
        version = (*file)[key].asString();
    else
        version = stringValueForExtendedAttribute(root, fmt::format("{}{}", attributePrefix, key));
    if (!version)
        PVLogging::error("{}: Error: BLBased:volumeURL = {} | {}Version = {}", terseDescription(),
                         root, name, Value());
    return version;
}

void Backup::determineEnrolledBetaProgram() {
    const auto access = fileSystem();
    const std::optional<Path> root = access ? access->userContentRoot() : std::nullopt;
    const std::int64_t program =
        root ? BetaProgram::shared()->currentSeedProgram(*root) : BetaProgram::none;
    setEnrolledBetaProgram(program);
    PVLogging::info("{}: Source at {}: Beta enrollment [{}]", terseDescription(), root, program);
}

// What it is

bool Backup::isOverNetworkedFS() const {
    if (remoteDiskID())
        return true;
    const auto url = location();
    const std::string scheme = url ? text::lowercased(url->scheme) : "";
    return scheme == "dfp" || scheme == "smb";
}

double Backup::estimatedTransferRate() const {
    return isOverNetworkedFS() ? networkedBytesPerSecond : localBytesPerSecond;
}

std::string Backup::description() const {
    std::lock_guard lock(m_backupsMutex);
    return fmt::format("{}\n\tMachine: {}\n\tMount point: {}\n\tDisk: {}\n\tRemote disk: {}\n\t"
                       "Final selection: {}\n\tLatest: {}\n{}",
                       PVSystem_Daemon::description(), orNull(m_machineName), m_mountPoint,
                       orNull(zaDiskID()), remoteDiskID(), isFinalSelectedSystem(),
                       m_isLatestBackup, m_backupsDescription);
}

std::string Backup::terseDescription() const {
    return PVSystem_Daemon::description();
}

std::string Backup::getTypeDescription() const {
    return remoteDiskID() ? "Remote Backlore Backup" : "Local Backlore Backup";
}

std::string Backup::getVersionDescription() const {
    if (isLiteBackup())
        return "Unknown (Lite Backlore Backup)";
    if (auto version = productVersion(); version && !version->empty())
        return *version;
    PVLogging::error(
        "getVersionDescription: Unable to determine system version for usage data for system: {}",
        terseDescription());
    return "Unknown (Error Determining)";
}

std::optional<std::string> Backup::systemVersion() const {
    if (isLiteBackup())
        return std::string(PVSourceCutoffVersion);
    return PVSystem_Daemon::systemVersion();
}

std::optional<std::string> Backup::displayState() const {
    return m_backupCompletedDate ? PVBackloreDateTransformer::label(*m_backupCompletedDate)
                                 : std::string();
}

std::optional<Icon> Backup::volumeIcon() const {
    return Icon{std::string(backupIcon)};
}

std::string Backup::accessibilityDescription() const {
    return localized("ICON_VOCALIS_DESC_BACKLORE_VOLUME");
}

void Backup::setIsLiteBackup(bool isLite) {
    store(m_isLiteBackup, isLite, "isLiteBackup");
}

// The dated list

std::vector<PVBackupListEntry> Backup::retrieveBackups() {
    std::lock_guard lock(m_backupsMutex);
    if (ineligible())
        return {};
    if (m_backups)
        return *m_backups;

    std::vector<PVBackupListEntry> entries;
    auto stores =
        m_session && m_volumeStore
            ? m_session->enumeratorForVolumeStoreInfosMatchingVolumeStoreInfo(*m_volumeStore)
            : Result<std::vector<BLVolumeStoreInfo>>(std::vector<BLVolumeStoreInfo>{});
    if (!stores)
        PVLogging::error("{}: Backups list: ERROR: {}", terseDescription(), stores.error());
    for (const BLVolumeStoreInfo& store : stores.value_or(std::vector<BLVolumeStoreInfo>{})) {
        const auto disk = zaDiskID();
        const auto remote = remoteDiskID();
        if (!store.dateBackupCompleted || store.url.empty() || !m_mountPoint || !disk) {
            PVLogging::error("{}: Backups listL ERROR: Could not add to backup list [{} - {} - "
                             "mountPoint ({}) - diskID ({}) - remoteDiskID ({})]",
                             terseDescription(), store.dateBackupCompleted, store.url, m_mountPoint,
                             disk, remote);
            continue;
        }
        entries.push_back({.backupDate = *store.dateBackupCompleted,
                           .volumeInfo = Url::fromPath(store.url),
                           .mountPoint = *m_mountPoint,
                           .zaDiskID = disk,
                           .remoteDiskID = remote});
    }

    if (entries.empty()) {
        PVLogging::error("{}: Backups list: ERROR: No backups saved for mountPoint ({}) - diskID "
                         "({})]",
                         terseDescription(), m_mountPoint, zaDiskID());
    } else {
        std::ranges::stable_sort(entries, std::ranges::greater(), &PVBackupListEntry::backupDate);
        entries.front().isLatest = true;
        std::string lines;
        int number = 1;
        for (const PVBackupListEntry& entry : entries)
            lines += fmt::format("\t{}.\t{}\t({}) {}\n", number++, entry.backupDate,
                                 entry.volumeInfo, entry.isLatest ? "* Latest *" : "");
        m_backupsDescription = lines;
        PVLogging::info("{}: Final sorted backups list for:\nVolume: {} [Mounted at {}]:\n{}",
                        terseDescription(), volumeName(), m_mountPoint, lines);
    }
    m_backups = entries;
    return entries;
}

std::string Backup::backupsDescription() const {
    std::lock_guard lock(m_backupsMutex);
    return m_backupsDescription;
}

Array Backup::backupsArray() {
    Array array;
    for (const PVBackupListEntry& entry : retrieveBackups())
        array.emplace_back(entry.toDictionary());
    return array;
}

// Its life

bool Backup::hasDisconnected() {
    if (m_mountPoint && BLSession::isValidMountPoint(*m_mountPoint))
        return false;
    if (const auto remote = remoteDiskID(); isOverNetworkedFS() && remote) {
        if (const auto plugin = backupDevicePlugin())
            plugin->remoteBackloreBasedSystemDisappeared(*remote);
    }
    return true;
}

void Backup::hasBeenFinalizedAsMigrationSource() {
    PVLogging::info("{}: Migration starting now - Source has been finalized", terseDescription());
    if (const auto plugin = backupDevicePlugin())
        plugin->unmountEverythingThatIsNotTheFinalizedSource();
}

void Backup::unmount() {
    PVLogging::info("{}: Unmount try", terseDescription());
    if (!remoteDiskID() || state() != PVSystemState::Mounted)
        return;
    const auto root = path();
    if (!root) {
        PVLogging::info("{}: Unmount: ERROR: No Mountpoint at {}", terseDescription(), location());
        return;
    }
    // The backup lies on the volume of a disk image, whose mount point the eject wants.
    const Path volume = m_mountPoint.value_or(*root);
    if (ejectMountPoint(volume)) {
        PVLogging::info("{}: Unmount: Success at {}", terseDescription(), *root);
        setState(PVSystemState::NotMounted);
    }
}

std::optional<PVProperty> Backup::property(std::string_view key) {
    static const PVPropertyTable<Backup> table{
        {"isLiteBackup", &Backup::isLiteBackup, &Backup::setIsLiteBackup},
        {"isLatestBackup", &Backup::isLatestBackup},
        {"machineName", &Backup::machineName},
        {"storageVolume", &Backup::storageVolume},
        {"backupCompletedDate", &Backup::backupCompletedDate},
        {"backups", &Backup::backupsArray},
        {"volumeIcon", &Backup::volumeIcon},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

} // namespace portavo
