#include "service/protocol/PVSystemClass.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <vector>

namespace portavo {

namespace {

constexpr std::string_view daemonPrefix = "PVSystem_Daemon";
constexpr std::string_view guiPrefix = "PVSystem_Client";

using Keys = std::vector<std::string_view>;

struct ClassEntry {
    PVSystemClass systemClass;
    /// What follows either prefix.
    std::string_view suffix;
    std::optional<PVSystemClass> base = PVSystemClass::Plain;
    // What the class adds to its base's lists.
    Keys monitorKeys;
    Keys interestedKeys;
    Keys oneTimeKeys;
};

const std::vector<ClassEntry>& classTable() {
    using enum PVSystemClass;
    static const auto& table = *new std::vector<ClassEntry>{
        {.systemClass = Plain,
         .base = std::nullopt,
         .monitorKeys = {"state", "stateErrorReasonKey", "selectableSystem", "systemType",
                         "enabled", "availableAction", "childSystems", "remoteDiskID", "modelID",
                         "freeSpace", "ineligible", "ineligibleReasonKey", "enrolledBetaProgram",
                         "isFinalSelectedSystem", "exlongTermIdentifier", "forceUnlock"},
         .interestedKeys = {"longTermIdentifier", "primaryIdentifier", "path", "systemName",
                            "volumeName", "productVersion", "systemVersion",
                            "accessibilityDescription", "isNetworkSystem", "isRemoteSystem",
                            "migratableItemsSupported"},
         .oneTimeKeys = {"freeSpace", "displayIcon", "warningBadge"}},
        {.systemClass = DLDiskBased,
         .suffix = "_DLDiskBased",
         .monitorKeys = {"isPasswordLocked", "protocol", "systemAndDataMounted"},
         .interestedKeys = {"isEncrypted", "isDefaultEffaceable", "isCryptwell"}},
        {.systemClass = ArchiveAndInstallBased,
         .suffix = "_ArchiveAndInstallBased",
         .monitorKeys = {"volumeName"}},
        {.systemClass = Network,
         .suffix = "_Network",
         .monitorKeys = {"relaycastHint", "passcode", "connected", "sourceKnowsPasscode",
                         "fasterInterfaceRecommendations", "effectiveConnectionMethod",
                         "connectionFamilies", "isAttemptingWirelessSwitch", "networkState",
                         "allEstablishedConnections"}},
        {.systemClass = Windows,
         .suffix = "_Windows",
         .base = Network,
         .interestedKeys = {"driveLetter", "components", "volumeIcon"}},
        {.systemClass = BackloreBased,
         .suffix = "_BackloreBased",
         .monitorKeys = {"isLiteBackup"},
         .interestedKeys = {"machineName", "storageVolume", "backupCompletedDate", "isLatestBackup",
                            "backups"},
         .oneTimeKeys = {"volumeIcon"}},
        {.systemClass = BackloreDisk, .suffix = "_BackloreDisk"},
        {.systemClass = BLSparseBundle,
         .suffix = "_BLSparseBundle",
         .monitorKeys = {"foundSystems"},
         .interestedKeys = {"encryptedBundle", "stateErrorReasonKey", "totalSystems"}},
        {.systemClass = RemoteBLDiskShare,
         .suffix = "_RemoteBLDiskShare",
         .monitorKeys = {"sharedSystems", "shareName", "humanName"}},
        {.systemClass = RemoteDiskShare, .suffix = "_RemoteDiskShare", .base = RemoteBLDiskShare},
        {.systemClass = Vaultbox, .suffix = "_Vaultbox", .monitorKeys = {"displayIcon"}},
        {.systemClass = Ineligible, .suffix = "_Ineligible", .interestedKeys = {"overrideIcon"}},
    };
    return table;
}

const ClassEntry& entryOf(PVSystemClass systemClass) {
    return *std::ranges::find(classTable(), systemClass, &ClassEntry::systemClass);
}

std::optional<PVSystemClass> classNamed(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return std::nullopt;
    auto entry = std::ranges::find(classTable(), name.substr(prefix.size()), &ClassEntry::suffix);
    return entry != classTable().end() ? std::optional(entry->systemClass) : std::nullopt;
}

/// The class of that name; the exception tells what its counterpart on the other side would be
/// called.
PVSystemClass requireClassNamed(std::string_view name, std::string_view prefix,
                                std::string_view counterpartPrefix, std::string_view counterpart) {
    if (auto systemClass = classNamed(name, prefix))
        return *systemClass;
    std::optional<std::string> expectedName;
    if (name.starts_with(fmt::format("{}_", prefix)))
        expectedName = fmt::format("{}{}", counterpartPrefix, name.substr(prefix.size()));
    throw Exception("PVSystemProxy Error",
                    fmt::format("Could not find {} class for system class named \"{}\". It should "
                                "have been named \"{}\".",
                                counterpart, name, expectedName));
}

PVPropertyKeys keysOf(PVSystemClass systemClass, Keys ClassEntry::* list) {
    const ClassEntry& entry = entryOf(systemClass);
    PVPropertyKeys keys = entry.base ? keysOf(*entry.base, list) : PVPropertyKeys();
    for (std::string_view key : entry.*list)
        keys.emplace(key);
    return keys;
}

} // namespace

std::string daemonClassName(PVSystemClass systemClass) {
    return fmt::format("{}{}", daemonPrefix, entryOf(systemClass).suffix);
}

std::string guiClassName(PVSystemClass systemClass) {
    return fmt::format("{}{}", guiPrefix, entryOf(systemClass).suffix);
}

std::optional<PVSystemClass> systemClassFromDaemonName(std::string_view name) {
    return classNamed(name, daemonPrefix);
}

std::optional<PVSystemClass> systemClassFromGuiName(std::string_view name) {
    return classNamed(name, guiPrefix);
}

PVSystemClass guiClassFromSystemClass(std::string_view daemonClassName) {
    return requireClassNamed(daemonClassName, daemonPrefix, guiPrefix, "GUI Proxy");
}

PVSystemClass daemonClassFromSystemClass(std::string_view guiClassName) {
    return requireClassNamed(guiClassName, guiPrefix, daemonPrefix, "daemon proxy");
}

bool isKindOf(PVSystemClass systemClass, PVSystemClass base) {
    auto parent = entryOf(systemClass).base;
    return systemClass == base || (parent && isKindOf(*parent, base));
}

PVPropertyKeys guiMonitorKeys(PVSystemClass systemClass) {
    return keysOf(systemClass, &ClassEntry::monitorKeys);
}

PVPropertyKeys guiInterestedKeys(PVSystemClass systemClass) {
    return keysOf(systemClass, &ClassEntry::interestedKeys);
}

PVPropertyKeys guiInterestedOneTimeKeys(PVSystemClass systemClass) {
    return keysOf(systemClass, &ClassEntry::oneTimeKeys);
}

} // namespace portavo
