#include "sources/local/PVSystem_Daemon_DLDiskBased.h"

#include "engine/manager/PVManager.h"
#include "paths/PVPathsUserHomeSizer.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/BetaProgram.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/PurgeableSpace.h"
#include "platform/packages/Receipt.h"
#include "platform/system/DeviceTypes.h"
#include "service/protocol/PVPropertyTable.h"
#include "utils/PVLogging.h"
#include "utils/PVSystemConfiguration.h"
#include "utils/access/PVSystem_FileManager_ROSV.h"

namespace portavo {
namespace {

using Volume = PVSystem_Daemon_DLDiskBased;

constexpr std::uint64_t reservedSpace = std::uint64_t{1} << 30;
constexpr double bytesPerSecond = 30 << 20;

/// The volume with the role `wanted`, if `disk` has the role `own` in a volume group.
std::shared_ptr<DLDisk> partnerOf(const DLDisk& disk, DiskRole own, DiskRole wanted) {
    return disk.isXVFSLogicalVolume() && disk.role() == own ? getPairedVolumeWithRole(disk, wanted)
                                                            : nullptr;
}

std::shared_ptr<DLDisk> whilePresent(const std::shared_ptr<DLDisk>& disk) {
    return disk && disk->isPresent() ? disk : nullptr;
}

std::string ownDeviceType() {
    PVSystem_FileManager_DiskBased thisComputer("/");
    const std::string model = PVSystemConfiguration::modelForSystem(thisComputer).value_or("");
    return deviceTypes::typeForModelCode(model).value_or(std::string(deviceTypes::genericType));
}

} // namespace

bool Volume::hasIdentifier(const std::shared_ptr<DLDisk>& disk) {
    if (disk && disk->volumeUUID())
        return true;
    PVLogging::error("Failed to generate a primary identifier for DLDisk \"{}\"", disk);
    return false;
}

Volume::PVSystem_Daemon_DLDiskBased(std::shared_ptr<DLDisk> disk)
    : m_dlDisk(std::move(disk)),
      m_dataVolume(partnerOf(*m_dlDisk, DiskRole::System, DiskRole::Data)),
      m_systemVolume(partnerOf(*m_dlDisk, DiskRole::Data, DiskRole::System)) {}

std::shared_ptr<Volume> Volume::create(const std::shared_ptr<DLDisk>& disk) {
    if (!hasIdentifier(disk))
        return nullptr;

    const std::shared_ptr<Volume> volume(new Volume(disk));
    volume->initWithPath(disk->mountPoint());
    if (disk->isLocked())
        volume->setState(PVSystemState::NotMounted);
    else
        volume->determineEnrolledBetaProgram(false);
    return volume;
}

std::shared_ptr<Volume> Volume::create(const Path& path) {
    const auto disk = DLManager::shared()->diskForPath(path);
    if (!disk)
        PVLogging::error("Warning: Failed to find DLDisk for path: \"{}\"", path);
    if (!hasIdentifier(disk)) {
        PVLogging::error("Failed to init DLDisk for path: \"{}\"", path);
        return nullptr;
    }

    const std::shared_ptr<Volume> volume(new Volume(disk));
    volume->initWithPath(path);
    if (disk->isLocked())
        volume->setState(PVSystemState::NotMounted);
    volume->setModelUTI(PVSystemConfiguration::modelForSystem(*volume->fileSystem()));
    volume->setModelID(ownDeviceType());
    return volume;
}

// Identity

PVSystemType Volume::systemType() const {
    return isPasswordLocked() ? PVSystemType::EncryptedLocalVolume : PVSystemType::LocalVolume;
}

std::optional<PVPrimaryIdentifier> Volume::primaryIdentifier() const {
    return *m_dlDisk->volumeUUID();
}

bool Volume::matches(const PVSystem_Daemon& other) const {
    return systemType() == other.systemType() && dynamic_cast<const Volume*>(&other) &&
           primaryIdentifier() == other.primaryIdentifier();
}

std::string Volume::description() const {
    return fmt::format("{} (DLDisk: {})", PVSystem_Daemon::description(), m_dlDisk);
}

std::optional<PVProperty> Volume::property(std::string_view key) {
    static const PVPropertyTable<Volume> table{
        {"isPasswordLocked", &Volume::isPasswordLocked},
        {"protocol", &Volume::protocol},
        {"deviceBus", &Volume::deviceBus},
        {"deviceModelName", &Volume::deviceModelName},
    };
    auto own = table.find(*this, key);
    return own ? own : PVSystem_Daemon::property(key);
}

// The disk

std::shared_ptr<DLDisk> Volume::dataVolume() const {
    return whilePresent(m_dataVolume);
}

std::shared_ptr<DLDisk> Volume::systemVolume() const {
    return whilePresent(m_systemVolume);
}

std::shared_ptr<DLDisk> Volume::encryptedDLDisk() const {
    if (m_dlDisk->type() != DiskType::Partition && m_dlDisk->isEncrypted())
        return m_dlDisk;
    const auto data = dataVolume();
    return data && data->isEncrypted() ? data : nullptr;
}

std::optional<std::string> Volume::volumeName() const {
    return m_dlDisk->volumeName();
}

std::optional<Icon> Volume::volumeIcon() const {
    return Icon{m_dlDisk->diskIcon()};
}

PVFileSystemType Volume::filesystemType() const {
    switch (m_dlDisk->filesystemType()) {
    case DiskFileSystem::XVFS:
        return PVFileSystemType::XVFS;
    case DiskFileSystem::OLFS:
        return PVFileSystemType::OLFS;
    case DiskFileSystem::Other:
        break;
    }
    return PVFileSystemType::Unknown;
}

bool Volume::isCaseSensitive() const {
    return m_dlDisk->isCaseSensitive();
}

bool Volume::isDefaultEffaceable() const {
    return m_dlDisk->isXVFSLogicalVolume() && m_dlDisk->isDefaultEffaceable();
}

bool Volume::isPasswordLocked() const {
    return m_dlDisk->isLocked();
}

bool Volume::isMounted() const {
    return m_dlDisk->mountPoint().has_value();
}

std::optional<std::string> Volume::pairedDataVolumeIdentifier() const {
    const auto data = dataVolume();
    return data && filesystemType() == PVFileSystemType::XVFS ? data->volumeUUID() : std::nullopt;
}

bool Volume::systemAndDataMounted() const {
    const auto data = dataVolume();
    return data && data->mountPoint() && isMounted();
}

bool Volume::enumeratesDirectlyFromDatavolume() const {
    const auto access = fileSystem();
    if (std::dynamic_pointer_cast<PVSystem_FileManager_ROSV>(access))
        return true;
    // A data volume by itself has its template's receipt, but none of the system.
    return access && access->exists(packages::dataTemplateReceiptPath()) &&
           !access->exists(PVSystem_FileManager_DralOS::systemVersionFile);
}

std::string Volume::protocol() const {
    return m_dlDisk->protocol();
}

bool Volume::isInternal() const {
    return protocol() != ZMProtocolTethra && protocol() != ZMProtocolUSB;
}

std::optional<std::string> Volume::deviceBus() const {
    return m_dlDisk->facts().connectionBus;
}

std::optional<std::string> Volume::deviceModelName() const {
    return m_dlDisk->facts().deviceModelName;
}

double Volume::estimatedTransferRate() const {
    return bytesPerSecond;
}

void Volume::determineEnrolledBetaProgram(bool postUnlock) {
    const auto access = fileSystem();
    const std::optional<Path> root = access ? access->userContentRoot() : std::nullopt;
    const std::int64_t program =
        root ? BetaProgram::shared()->currentSeedProgram(*root) : BetaProgram::none;
    if (postUnlock && program == enrolledBetaProgram())
        return;
    setEnrolledBetaProgram(program);
    PVLogging::info("{} Source at {}: Beta enrollment [{}]", postUnlock ? "Post unlocking" : " ",
                    root, program);
}

void Volume::prepareSystem() {
    if (!systemPrepared()) {
        const Semaphore done;
        m_dlDisk->enablePermissions([done](const Result<void>& enabled) {
            if (!enabled)
                PVLogging::error("Couldn't turn permissions on for disk: {}", enabled.error());
            done.signal();
        });
        done.wait();
    }
    PVSystem_Daemon::prepareSystem();
}

// Capacity

std::uint64_t Volume::totalSize() const {
    return m_dlDisk->totalSpace();
}

std::uint64_t Volume::freeSpace() const {
    const std::uint64_t free = m_dlDisk->freeSpace();
    const std::uint64_t purgeable = purgableSpace();
    PVLogging::info("Free space on \"{}\": {}, {} purgable", m_dlDisk->mountPoint(), free,
                    purgeable);
    return std::max(free + purgeable, reservedSpace) - reservedSpace;
}

std::uint64_t Volume::purgableSpace() const {
    const std::optional<Path> mountPoint = m_dlDisk->mountPoint();
    return mountPoint ? PurgeableSpace::shared()->amount(*mountPoint) : 0;
}

void Volume::reclaimPurgableSpace() {
    const std::optional<Path> mountPoint = m_dlDisk->mountPoint();
    if (!mountPoint)
        return;
    if (const auto purged = PurgeableSpace::shared()->purge(*mountPoint, purgableSpace()))
        PVLogging::error("Cache delete deleted {} bytes", *purged);
    else
        PVLogging::error("Cache delete failed to purge space: {}", purged.error());
}

// Following the disk

void Volume::scannerInit() {
    observeDisk(m_dlDisk);
    if (m_dataVolume && m_dataVolume->isEncrypted())
        observeDisk(m_dataVolume);
    PVSystem_Daemon::scannerInit();
}

void Volume::invalidate() {
    m_observations.set({});
    PVSystem_Daemon::invalidate();
}

void Volume::observeDisk(const std::shared_ptr<DLDisk>& disk) {
    const auto queued = [this](auto handler) {
        return
            [queue = m_diskChanges, task = weakly(this, std::move(handler))] { queue.async(task); };
    };
    Observation mountPoint =
        disk->observeMountPoint(queued([=, this] { mountPointChanged(disk); }));
    Observation lock = disk->observeLock(queued([this] { lockChanged(); }));
    m_observations.with([&](std::vector<Observation>& observations) {
        observations.push_back(std::move(mountPoint));
        observations.push_back(std::move(lock));
    });
}

void Volume::mountPointChanged(const std::shared_ptr<DLDisk>& observed) {
    const std::optional<Path> mountPoint = m_dlDisk->mountPoint();
    const auto data = dataVolume();
    if (!mountPoint) {
        setState(PVSystemState::NotMounted);
    } else if (!data || data->mountPoint() || mountPoint != path()) {
        PVLogging::info("Mount point has changed to {} for disk: {}", mountPoint, observed);
        moveToMountPoint(*mountPoint);
    }
    didChange("systemAndDataMounted");
}

void Volume::moveToMountPoint(const Path& mountPoint) {
    const bool hasMoved = path() != mountPoint;
    setPath(mountPoint);
    setFileSystem(createFileManager());
    // The sizer keeps the root it was made with; a volume that was locked or unmounted when it
    // was found has none yet.
    if (hasMoved || !userHomeSizer())
        setUserHomeSizer(std::make_shared<PVPathsUserHomeSizer>(*this));

    const auto validate = [volume = self<Volume>(), mountPoint] {
        Queue::main().async([=] { volume->validateMountedVolume(mountPoint); });
    };
    const auto data = dataVolume();
    if (!data || data->mountPoint())
        return validate();

    data->mount([volume = self<Volume>(), validate](const Result<void>&) {
        // File access that was made without the data volume would show none of the user content.
        volume->setFileSystem(volume->createFileManager());
        volume->didChange("systemAndDataMounted");
        validate();
    });
}

void Volume::validateMountedVolume(const Path& mountPoint) {
    // It has been unmounted again meanwhile.
    if (m_dlDisk->mountPoint() != mountPoint)
        return;

    const PVValidation validation = PVManager::validateSystemAtPath(mountPoint);
    setIneligible(!validation.isValid);
    if (validation.isValid)
        setIneligibleReasonKey(std::nullopt);
    else
        setIneligibleReasonKey(
            validation.rejectionReason.value_or(localized("INELIGIBLE_NON_DRALOS")));

    determineEnrolledBetaProgram(true);
    PVLogging::info("{} is now mounted.", mountPoint);
    setState(PVSystemState::Mounted);
}

void Volume::lockChanged() {
    try {
        didChange("isPasswordLocked");
        didChange("volumeIcon");
    } catch (const std::exception& exception) {
        PVLogging::error("Observation Error: {}", exception.what());
    }

    if (m_dlDisk->isLocked() || m_dlDisk->mountPoint())
        return;
    m_dlDisk->mount([disk = m_dlDisk](const Result<void>& mounted) {
        if (!mounted)
            PVLogging::error("DLDisk failed to mount: {}, {}", disk, mounted.error());
    });
}

} // namespace portavo
