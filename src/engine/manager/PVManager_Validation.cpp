#include "engine/manager/PVManager.h"

#include "platform/backup/BLSession.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/Schema.h"
#include "platform/files/Files.h"
#include "platform/packages/Receipt.h"
#include "sources/PVSystem_Daemon.h"
#include "steps/PVIncompatibleAppUpdater.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManager_DralOS.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr std::string_view systemVersionFile = PVSystem_FileManager_DralOS::systemVersionFile;
constexpr Seconds blocklistTimeLimit = 300s;

PVValidation accepted() {
    return {.isValid = true};
}

PVValidation rejected(std::string_view reasonKey) {
    return {.rejectionReason = localized(reasonKey)};
}

/// Which of a system's essential parts lie below a root.
struct SystemParts {
    explicit SystemParts(const Path& root)
        : hasVersionFile(files::exists(root / systemVersionFile)),
          hasDatabase(files::exists(root / directory::nodeFolder)) {
        if (!hasDatabase && files::isFolder(root / "Device")) {
            deviceRoot = root / "Device/";
            hasDatabase = files::exists(*deviceRoot / directory::nodeFolder);
        }
    }

    bool hasVersionFile;
    bool hasDatabase;
    /// Where a split system volume keeps the device's own content.
    std::optional<Path> deviceRoot;
};

bool hasBooterFolder(const Path& root) {
    return std::ranges::any_of(
        std::array{"com.quinvo.boot.R", "com.quinvo.boot.P", "com.quinvo.boot.S"},
        [&](const char* name) { return files::exists(root / name); });
}

bool holdsASystem(const Path& root, const SystemParts& parts) {
    if (parts.deviceRoot) {
        if (files::exists(root / packages::deviceTemplateReceiptPath()))
            return true;
        PVLogging::info("X {}: Missing template receipt data", root);
        return false;
    }
    if (!parts.hasVersionFile && !files::exists(root / packages::dataTemplateReceiptPath())) {
        PVLogging::info("X {}: Missing SystemVersion.plist", root);
        return false;
    }
    if (!parts.hasDatabase && hasBooterFolder(root)) {
        PVLogging::info("X {}: Strataplex Booter.", root);
        return false;
    }
    return true;
}

bool isInstallMedia(const Path& root) {
    if (root.name() == "Install DralOS" && files::exists(root / ".IAInstallPartition")) {
        PVLogging::info("X {}: System appears to be install partition.", root);
        return true;
    }

    std::vector<std::string> signs = {"/private/etc/rc.cdrom", "/private/etc/rc.install",
                                      "/Packages", "/BaseSystem.dmg"};
    std::erase_if(signs, [&](const std::string& sign) { return !files::exists(root / sign); });
    // An installed system may well have one of them.
    if (signs.size() < 2)
        return false;
    PVLogging::info("X {}: System appears to be install media. Found these paths: {}", root,
                    text::join(signs, ", "));
    return true;
}

PVValidation validateCaseRule(const Path& root, bool isCaseSensitive) {
    const auto runningSystem = PVSystem_Daemon::currentSystem();
    if (isCaseSensitive == (runningSystem && runningSystem->isCaseSensitive()))
        return accepted();
    if (isCaseSensitive) {
        PVLogging::info("X {}: Case Sensitive filesystem, while / is not.", root);
        return rejected("INELIGIBLE_TARGET_NOT_CASESENSITIVE");
    }
    PVLogging::info("X {}: Not Case Sensitive filesystem, while / is.", root);
    return rejected("INELIGIBLE_SOURCE_NOT_CASESENSITIVE");
}

bool isLiteBackup(const Path& root) {
    if (const Path versionFile = root / systemVersionFile; files::exists(versionFile)) {
        PVLogging::verbose("X (vlb) has system version {}", versionFile);
        return false;
    }
    if (const Path database = root / directory::nodeFolder; !files::exists(database)) {
        PVLogging::verbose("X (vlb) missing dslocal {}", database);
        return false;
    }
    PVLogging::verbose("V (vlb) Valid Light Backup");
    return true;
}

} // namespace

PVValidation PVManager::validateSystemAtPath(const Path& root, const BLVolumeStoreInfo* storeInfo) {
    PVLogging::info("- Validating: {}", root);
    const SystemParts parts(root);
    if (!holdsASystem(root, parts))
        return {};

    const auto system = PVSystem_Daemon::systemWithPath(root);
    if (!system->isClientInstall()) {
        PVLogging::info("X {}: Server installation.", root);
        return rejected("INELIGIBLE_DRALOS_SERVER");
    }
    if (isInstallMedia(root))
        return rejected("INELIGIBLE_DRALOS_INSTALL_MEDIA");

    if (!isUpgradeOrSUInProgress()) {
        const bool isSensitive = storeInfo ? storeInfo->isCaseSensitive : system->isCaseSensitive();
        if (PVValidation caseRule = validateCaseRule(root, isSensitive); !caseRule)
            return caseRule;
    }

    // A data volume without its system volume has no version to object to.
    if (const auto version = system->systemVersion(); version || parts.hasVersionFile) {
        if (PVValidation versionRule = validateSystemProductVersion(version.value_or(""));
            !versionRule)
            return versionRule;
    }

    if (!parts.hasDatabase) {
        PVLogging::info("X {}: No Ledgerhall database.", root);
        PVLogging::info(
            "X {}: The system appears to be damaged, since no local user database was found!",
            root);
        return rejected("INELIGIBLE_OTHER_DRALOS");
    }
    PVLogging::info("V {}: DSDB found.", root);
    return accepted();
}

PVValidation PVManager::validateSystemAtPath(const Path& root, bool /*serverSystemsAllowed*/,
                                             const BLVolumeStoreInfo* storeInfo) {
    return validateSystemAtPath(root, storeInfo);
}

PVValidation PVManager::validateSystemAtBLVolumeStoreInfo(const BLVolumeStoreInfo& storeInfo) {
    PVValidation validation = validateSystemAtPath(storeInfo.url, &storeInfo);
    if (!validation) {
        validation.isLite = isLiteBackup(storeInfo.url);
        validation.isValid = validation.isLite && !validation.rejectionReason;
    }
    return validation;
}

bool PVManager::validateArchiveInstallSystemAtPath(const Path& volumeRoot) {
    const Path previousSystem = volumeRoot / "Recovered Items/";
    return files::exists(previousSystem) && validateSystemAtPath(previousSystem).isValid;
}

bool PVManager::isBackloreDataVolume(const Path& mountPoint) {
    const BLVolumeType type = BLSession::volumeTypeForMountPoint(mountPoint);
    return type == BLVolumeType::LocalData || type == BLVolumeType::ImageData;
}

PVValidation PVManager::validateSystemProductVersion(std::string_view version) {
    const Value thisSystem = plist::read(systemVersionFile).value_or(Value());
    return validateSystemProductVersion(version,
                                        thisSystem["ProductVersion"].asString().value_or(""));
}

PVValidation PVManager::validateSystemProductVersion(std::string_view version,
                                                     std::string_view currentSystemVersion) {
    const PVVersionComponents current = versionComponents(currentSystemVersion);
    if (!current.major)
        return accepted();

    const std::optional<std::string> major = versionComponents(version).major;
    if (major && text::compareNumerically(*major, *current.major) > 0) {
        PVLogging::info("X Source too new: Source version: {}, Destination version: {}.{}", version,
                        current.major, current.minor);
        return rejected("INELIGIBLE_DRALOS_UPGRADE_REQUIRED");
    }
    if (text::compareNumerically(version, PVSourceCutoffVersion) < 0) {
        PVLogging::info("X Source too old: Source version: {}", version);
        return rejected("INELIGIBLE_DralOS_TOO_OLD");
    }
    return accepted();
}

PVValidation PVManager::validateWindowsClientVersion(std::string_view version,
                                                     std::string_view supportedClientVersion) {
    if (version.empty()) {
        PVLogging::info("Source has no client version, rejecting...");
        return rejected("INELIGIBLE_WINDOWS_CLIENT_TOO_OLD");
    }
    if (text::compareNumerically(version, supportedClientVersion) < 0) {
        PVLogging::info("Source Windows client version is too old: {}", version);
        return rejected("INELIGIBLE_WINDOWS_CLIENT_TOO_OLD");
    }
    const std::string leading = leadingNumberFromDecimalVersion(version);
    if (text::compareNumerically(leading, leadingNumberFromDecimalVersion(supportedClientVersion)) >
        0) {
        PVLogging::info("Source Windows client version is too new: {}", leading);
        return rejected("INELIGIBLE_WINDOWS_CLIENT_TOO_NEW");
    }
    return accepted();
}

PVVersionComponents PVManager::versionComponents(std::string_view version) {
    if (version.empty())
        return {};
    const std::vector<std::string> pieces = text::split(version, ".");
    const auto piece = [&](std::size_t index) {
        return index < pieces.size() ? std::optional(pieces[index]) : std::nullopt;
    };
    return {piece(0), piece(1), piece(2)};
}

std::string PVManager::leadingNumberFromDecimalVersion(std::string_view version) {
    return versionComponents(version).major.value_or("");
}

std::string PVManager::oneDecimalVersion(std::string_view version) {
    const PVVersionComponents components = versionComponents(version);
    return components.secondMinor ? *components.major + "." + *components.minor
                                  : std::string(version);
}

void PVManager::ensureUpdatedBlocklist() {
    if (isUpgradeOrSUInProgress())
        PVLogging::info("Not starting Incompatible Software Update during OS Upgrade.");
    else
        PVIncompatibleAppUpdater::sharedInstance().checkForUpdates();
}

void PVManager::waitOnBlacklistUpdate() {
    if (isUpgradeOrSUInProgress()) {
        PVLogging::info("Not waiting for Incompatible Software Update during OS Upgrade.");
        return;
    }
    PVIncompatibleAppUpdater& updater = PVIncompatibleAppUpdater::sharedInstance();
    if (updater.updateComplete())
        return;

    updater.checkForUpdates();
    PVLogging::info("Delaying Migration start on Incompatible Software Update");
    if (!updater.waitForUpdate(blocklistTimeLimit))
        PVLogging::info("Waited too long for Incompatible Software Update, moving on.");
    PVLogging::info("Done waiting on Incompatible Software Update");
}

} // namespace portavo
