#include "sources/PVSystem_Daemon.h"

#include "paths/PVPathsUserHomeSizer.h"
#include "platform/backup/BLSparsebundle.h"
#include "service/protocol/PVQPCUtilities.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreDisk.h"
#include "sources/backups/PVSystem_Daemon_RemoteDiskShare.h"
#include "sources/backups/PVSystem_Daemon_Vaultbox.h"
#include "sources/local/PVSystem_Daemon_ArchiveAndInstallBased.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

/// A backup image found again where the dictionary says it lies. Images are only ever found at
/// the top of a volume or share, so the folder that holds the bundle is that volume; the share,
/// when the image lies on one, is the parent as long as the scanner still lists it.
std::shared_ptr<PVSystem_Daemon> backupImageWithDictionary(const Path& bundle,
                                                           const Value& dictionary) {
    if (!BLSparsebundle::isBackupImage(bundle))
        return nullptr;
    std::optional<PVLongTermIdentifier> parent;
    if (const auto shareURL = dictionary["remoteDiskID"].asUrl())
        if (const auto share = PVSystemScanner::sharedScanner().findSystemByURL(*shareURL))
            parent = share->longTermIdentifier();
    return PVSystem_Daemon_BLSparseBundle::create(bundle, bundle.withoutTrailingSlash().parent(),
                                                  std::move(parent));
}

} // namespace

std::shared_ptr<PVSystem_Daemon> PVSystem_Daemon::create(const Path& path) {
    std::shared_ptr<PVSystem_Daemon> system(new PVSystem_Daemon);
    system->initWithPath(path);
    return system;
}

void PVSystem_Daemon::initWithPath(std::optional<Path> path) {
    setState(PVSystemState::Mounted);
    setPath(path ? std::optional(path->clamped()) : std::nullopt);
    setFileSystem(createFileManager());
    setRecordedTransferRate(unmeasuredTransferRate);
    if (path)
        setUserHomeSizer(std::make_shared<PVPathsUserHomeSizer>(*this));
}

std::shared_ptr<PVSystem_Daemon> PVSystem_Daemon::systemWithPath(const Path& path) {
    if (auto volume = PVSystem_Daemon_DLDiskBased::create(path.clamped()))
        return volume;
    PVLogging::error("Warning: +systemWithPath : failed to create PVSystem_Daemon_DLDiskBased, "
                     "will create PVSystem_Daemon instead.");
    return create(path);
}

std::shared_ptr<PVSystem_Daemon> PVSystem_Daemon::currentSystem() {
    return PVSystemScanner::sharedScanner().currentSystem();
}

std::shared_ptr<PVSystem_Daemon>
PVSystem_Daemon::archivedSystemWithPath(const Path& folder, const std::string& volumeName) {
    return PVSystem_Daemon_ArchiveAndInstallBased::create(folder, volumeName);
}

// From a property dictionary

std::shared_ptr<PVSystem_Daemon> PVSystem_Daemon::proxyFromDict(const Dictionary& dictionary) {
    const std::string name =
        lookUp(dictionary, PVQPCUtilities::representedClassKey).asString().value_or("");
    if (!systemClassFromGuiName(name) && !systemClassFromDaemonName(name))
        return nullptr;

    auto system = createForDictionary(daemonClassFromSystemClass(name), dictionary);
    if (system) {
        system->updateFromDictRepresentation(dictionary, true);
        system->setFileSystem(system->createFileManager());
    }
    return system;
}

std::shared_ptr<PVSystem_Daemon> PVSystem_Daemon::createForDictionary(PVSystemClass systemClass,
                                                                      const Value& dictionary) {
    const auto folder = dictionary["path"].asPath();
    const auto location = dictionary["path"].asUrl();
    switch (systemClass) {
    case PVSystemClass::Plain:
        return std::shared_ptr<PVSystem_Daemon>(new PVSystem_Daemon);
    case PVSystemClass::DLDiskBased:
        return folder ? PVSystem_Daemon_DLDiskBased::create(*folder) : nullptr;
    case PVSystemClass::ArchiveAndInstallBased:
        return folder ? archivedSystemWithPath(*folder,
                                               dictionary["volumeName"].asString().value_or(""))
                      : nullptr;
    case PVSystemClass::Ineligible:
        return location ? PVSystem_Daemon_Ineligible::create(
                              *location, dictionary["systemName"].asString(),
                              dictionary["ineligibleReasonKey"].asString().value_or(""),
                              dictionary["systemType"] == Value(PVSystemType::WindowsIneligible))
                        : nullptr;
    case PVSystemClass::BackloreDisk:
        return folder ? PVSystem_Daemon_BackloreDisk::create(*folder) : nullptr;
    case PVSystemClass::Vaultbox:
        return location ? PVSystem_Daemon_Vaultbox::create(
                              *location, dictionary["systemName"].asString().value_or(""))
                        : nullptr;
    case PVSystemClass::RemoteDiskShare:
        return location ? PVSystem_Daemon_RemoteDiskShare::create(
                              *location, dictionary["humanName"].asString().value_or(""),
                              PVRemoteShareAddedByServerAddress)
                        : nullptr;
    case PVSystemClass::BLSparseBundle:
        return folder ? backupImageWithDictionary(*folder, dictionary) : nullptr;
    default:
        // A computer, a PC and a backup stand on a live session, and a device's share on flags
        // that only its device's advertisement tells, which no dictionary can bring along.
        return nullptr;
    }
}

void PVSystem_Daemon::updateFromDictRepresentation(const Dictionary& dictionary, bool duringInit) {
    PVQPCUtilities::update(
        *this, dictionary,
        {{std::string(PVQPCUtilities::representedClassKey), [] { return Value(); }}}, std::nullopt,
        duringInit);
}

// Classes

std::optional<PVSystemClass>
PVSystem_Daemon::systemClassForLongTermIdentifier(const PVLongTermIdentifier& identifier) {
    return systemClassFromDaemonName(identifier.className);
}

bool PVSystem_Daemon::isSystemClassResumable(std::optional<PVSystemClass> systemClass) {
    return systemClass == PVSystemClass::Plain || systemClass == PVSystemClass::DLDiskBased;
}

PVScannerStateMask PVSystem_Daemon::requiredScannerState(std::optional<PVSystemClass> systemClass) {
    switch (systemClass.value_or(PVSystemClass::Plain)) {
    case PVSystemClass::DLDiskBased:
        return PVScanningLocalVolumes;
    case PVSystemClass::Network:
    case PVSystemClass::Windows:
        return PVScanningHaulway;
    case PVSystemClass::BackloreBased:
        return PVScanningLocalVolumes | PVScanningVaultbox;
    case PVSystemClass::RemoteBLDiskShare:
    case PVSystemClass::RemoteDiskShare:
    case PVSystemClass::Vaultbox:
        return PVScanningVaultbox;
    case PVSystemClass::Plain:
    case PVSystemClass::ArchiveAndInstallBased:
    case PVSystemClass::BackloreDisk:
    case PVSystemClass::BLSparseBundle:
    case PVSystemClass::Ineligible:
        break;
    }
    return 0;
}

} // namespace portavo
