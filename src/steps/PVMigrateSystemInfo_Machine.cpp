#include "steps/PVMigrateSystemInfo.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineFileCopier.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/settings/PVGlobalPreferencesMigrator.h"
#include "platform/base/Preferences.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/processes/RunningSystem.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <map>

namespace portavo {
namespace {

constexpr std::string_view timeZoneLink = "/private/etc/localtime";
constexpr std::string_view hostconfig = "/private/etc/hostconfig";
constexpr std::string_view remoteManagement =
    "/Library/Preferences/com.quinvo.RemoteManagement.plist";
constexpr std::string_view screenSharingService =
    "/System/Library/ServiceDefinitions/com.quinvo.screensharing.plist";
constexpr std::string_view virtualMemory = "/Library/Preferences/com.quinvo.virtualMemory.plist";
constexpr std::string_view sourceVolinfo = "/var/db/volinfo.database";
constexpr std::string_view targetVolinfo = "/private/var/db/volinfo.database";
constexpr std::string_view globalPreferences = "/Library/Preferences/.GlobalPreferences.plist";
constexpr std::string_view stagedGlobalPreferences =
    "/Library/Preferences/.GlobalPreferences_migration.plist";

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string readTextOrEmpty(const std::optional<Path>& file) {
    if (!file)
        return {};
    auto text = files::read(*file);
    return text ? std::move(*text) : std::string();
}

/// Replaces `link` by a new link in one step: the old one stays until the new one is in place.
Result<void> replaceLink(const Path& link, std::string_view destination) {
    files::TemporarySibling staged(link);
    TRY(files::createLink(staged.path(), destination));
    return staged.commit();
}

} // namespace

void PVMigrateSystemInfo::copyMachineSettings() {
    if (isPostReboot()) {
        const auto child = attachChildProgress(3);
        runGroup(PVCONF_MIG_SECTION_TIME);
        setCompleted(child, 1);
        runGroup(PVCONF_MIG_SECTION_GENERAL);
        setCompleted(child, 2);
        runGroup(PVCONF_MIG_SECTION_NETSERVICES);
        setCompleted(child, std::nullopt);
        return;
    }

    const auto child = attachChildProgress(9);
    if (!hasProgressForKey("transferredTimeSettings")) {
        showStatus("SYSTEMINFO_MIGRATE_TIMEZONE");
        if (!copyTimeZone())
            warningWithMessage(localized("GENERIC_SETTINGS_ERROR"));
        runGroup(PVCONF_MIG_SECTION_TIME);
        taskMadeForKey("transferredTimeSettings");
    }
    setCompleted(child, 1);
    if (!shouldContinue())
        return;

    showStatus("SYSTEMINFO_MIGRATE_SYSPREFS");
    copySystemSettings();
    setCompleted(child, 2);
    copyRemoteManagementSettings();
    setCompleted(child, 3);
    if (!hasProgressForKey("transferConfMigratorNetServices")) {
        runGroup(PVCONF_MIG_SECTION_NETSERVICES);
        taskMadeForKey("transferConfMigratorNetServices");
    }
    setCompleted(child, 4);
    copyVirtualMemorySettings();
    setCompleted(child, 5);
    copyIgnorePremissionsSettings();
    setCompleted(child, 6);
    migrateDirectoryServicesDatabase();
    setCompleted(child, 7);
    if (!hasProgressForKey("transferGeneralSettings")) {
        runGroup(PVCONF_MIG_SECTION_GENERAL);
        taskMadeForKey("transferGeneralSettings");
    }
    setCompleted(child, 8);
    migrateGlobalPreferences();
    setCompleted(child, std::nullopt);
    PVLogging::info("Done transferring machine settings");
}

bool PVMigrateSystemInfo::copyTimeZone() {
    const auto source = sourceSystem();
    const auto access = source ? source->fileSystem() : nullptr;
    const auto root = targetRoot();
    if (!access || !root)
        return true;
    // The source's link is read as a link: what it names is a zone, not a file to follow.
    const PVRemoteFile local =
        access->pathToRemoteFile(timeZoneLink, PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
    const auto destination = files::readLink(local.localPath);
    if (!destination) {
        const auto status = files::status(local.localPath);
        PVLogging::error(
            "Time zone could not be found on source system. {}: {} - {}", local.localPath,
            status ? fmt::format("type {}, mode {:o}", static_cast<int>(status->type), status->mode)
                   : std::string(absentText),
            destination.error());
        return true;
    }

    const Path link = *root / timeZoneLink;
    if (auto linked = replaceLink(link, *destination); !linked) {
        PVLogging::error("Could not link time zone at {}: {}", link, linked.error());
        return false;
    }
    PVLogging::info("Time Zone Link {} to {}", link, *destination);
    if (root->isRoot()) {
        const auto running = RunningSystem::shared();
        running->postDistributedNotification("KTSystemTimeZoneDidChangeDistributedNotification");
        running->resetSystemTimeZone();
        running->postDistributedNotification("com.quinvo.MenuBarClock.ClockNotification");
    }
    return true;
}

bool PVMigrateSystemInfo::copySystemSettings() {
    if (hasProgressForKey("transferredSystemPreferences"))
        return true;
    for (const auto& copier : m_settingsCopiers) {
        if (!shouldContinue())
            break;
        m_fileCopyEngine->runWithCopier(copier);
    }
    // A suspension may have stopped the copiers; then they must all run again.
    taskMadeForKey("transferredSystemPreferences");
    return true;
}

bool PVMigrateSystemInfo::copyRemoteManagementSettings() {
    if (hasProgressForKey("transferredRemoteManagement"))
        return true;
    const auto source = sourceSystem();
    const auto root = targetRoot();
    if (!source || !root)
        return true;
    const std::string version = source->systemVersion().value_or("");
    const auto hasPrefix = [&](std::string_view prefix) { return version.starts_with(prefix); };

    if (hasPrefix("10.4") && isHostconfigServiceEnabledOnSourceSystem("RCXAGENT")) {
        const Path file = *root / remoteManagement;
        Dictionary preferences;
        if (auto read = plist::readDictionary(file)) {
            preferences = std::move(*read);
            preferences["RCX_AllLocalUsers"] = false;
        } else {
            preferences = {{"RCX_AllLocalUsers", false}, {"RCX_AllLocalUsersPrivs", 0}};
        }
        if (auto written = plist::write(file, preferences); !written)
            PVLogging::error("Failed to write preferences dictionary to {}: {}", file,
                             written.error());
    }

    bool screenSharing = false;
    const auto onSource = [&](std::string_view path) {
        const auto access = source->fileSystem();
        return access && access->exists(path);
    };
    if (hasPrefix("10.5")) {
        screenSharing = onSource("/Library/Preferences/com.quinvo.ScreenSharing.enabled") ||
                        onSource("/Library/Preferences/com.quinvo.RemoteManagement.enabled");
    } else if (hasPrefix("10.6")) {
        screenSharing = onSource("/private/etc/ScreenSharing.enabled") ||
                        onSource("/private/etc/RemoteManagement.enabled");
    } else if (hasPrefix("10.7")) {
        // Read under the source's root, also for a source on the network.
        std::optional<Dictionary> service;
        if (const auto sourceRootPath = source->path()) {
            if (auto read = plist::readDictionary(*sourceRootPath / screenSharingService))
                service = std::move(*read);
        }
        screenSharing =
            !(service && service->contains("Disabled") && service->at("Disabled").isTrue());
    }

    if ((hasPrefix("10.5") || hasPrefix("10.6") || hasPrefix("10.7") || hasPrefix("10.8")) &&
        screenSharing) {
        const Path file = *root / screenSharingService;
        if (auto service = plist::readDictionary(file); !service) {
            PVLogging::error("Unable to read preference dictionary at {}", file);
        } else {
            (*service)["Disabled"] = false;
            if (auto written = plist::write(file, *service); !written)
                PVLogging::error("Failed to write preferences dictionary to {}: {}", file,
                                 written.error());
        }
    }
    taskMadeForKey("transferredRemoteManagement");
    return true;
}

bool PVMigrateSystemInfo::isHostconfigServiceEnabledOnSourceSystem(std::string_view name) {
    const std::string text = readTextOrEmpty(availableOnSource(hostconfig));
    if (text.empty())
        return false;
    const std::string enabled = fmt::format("{}=-YES-", name);
    for (std::string_view line : splitAt(text, '\n')) {
        if (line == enabled)
            return true;
    }
    return false;
}

bool PVMigrateSystemInfo::copyVirtualMemorySettings() {
    if (hasProgressForKey("transferVirtualMemorySettings"))
        return true;
    const auto root = targetRoot();
    if (!root)
        return true;
    bool encrypted = isHostconfigServiceEnabledOnSourceSystem("ENCRYPTSWAP");
    if (!encrypted) {
        if (const auto file = availableOnSource(virtualMemory)) {
            const auto preferences = plist::readDictionary(*file);
            encrypted = preferences && preferences->contains("UseEncryptedSwap") &&
                        preferences->at("UseEncryptedSwap").isTrue();
        }
    }
    PVLogging::verbose("{}: Secure VM enabled = {}", sourceRoot(), encrypted ? 1 : 0);
    if (encrypted) {
        const Path file = *root / virtualMemory;
        Dictionary preferences = plist::readDictionary(file).value_or(Dictionary{});
        preferences["UseEncryptedSwap"] = true;
        if (!plist::write(file, preferences))
            PVLogging::error("Couldn't write virtual memory config file at {}", file);
    }
    taskMadeForKey("transferVirtualMemorySettings");
    return true;
}

bool PVMigrateSystemInfo::copyIgnorePremissionsSettings() {
    if (hasProgressForKey("transferIgnorePermissionsSetting"))
        return true;
    const auto root = targetRoot();
    if (!root)
        return true;
    const Path target = *root / targetVolinfo;
    std::map<std::string, std::string, std::less<>> entries;
    const auto take = [&](const std::string& text) {
        for (std::string_view line : splitAt(text, '\n')) {
            if (line.empty())
                continue;
            const auto parts = splitAt(line, ':');
            if (parts.size() == 2)
                entries.insert_or_assign(std::string(parts[0]), std::string(line));
        }
    };
    take(readTextOrEmpty(target));
    take(readTextOrEmpty(availableOnSource(sourceVolinfo)));

    std::string merged;
    for (const auto& [key, line] : entries)
        merged.append(line).append("\n");
    if (entries.empty())
        merged = "\n";
    if (auto written = files::write(target, merged); !written)
        PVLogging::verbose("Couldn't write {}: {}", target, written.error());
    taskMadeForKey("transferIgnorePermissionsSetting");
    return true;
}

void PVMigrateSystemInfo::migrateGlobalPreferences() {
    if (hasProgressForKey("migrateGlobalPreferences"))
        return;
    const auto root = targetRoot();
    const auto request = migrationRequest();
    if (!root || !request)
        return;
    const Path staged = *root / stagedGlobalPreferences;
    if (files::isPresent(staged)) {
        if (PVManager::isUpgradeOrSUInProgress()) {
            // The staged file takes the old one's place in one step, so a failure loses neither.
            const Path destination = *root / globalPreferences;
            if (auto moved = files::rename(staged, destination, files::IfExists::Replace); !moved)
                PVLogging::error("Failed to move {} to {}: {}", staged, destination, moved.error());
        } else {
            PVGlobalPreferencesMigrator::injectGlobalPreferencesFromPath(staged);
            (void)files::removeIfPresent(staged);
        }
    } else {
        PVLogging::info("{} is missing.", staged);
    }

    if (!PVManager::isUpgradeOrSUInProgress() && request->shouldEnableFastUserSwitching.get()) {
        PVLogging::info("FUS: Enabling Fast User Switching");
        if (auto set =
                Preferences(Preferences::globalDomain).setValue("MultipleSessionEnabled", true);
            !set)
            PVLogging::error("Couldn't enable fast user switching: {}", set.error());
        RunningSystem::shared()->synchronizePreferences();
    }
    taskMadeForKey("migrateGlobalPreferences");
}

} // namespace portavo
