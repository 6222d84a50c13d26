#include "accounts/PVDralUser_Daemon.h"
#include "accounts/records/PVRDDBEntry.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "engine/request/PVUserEntry.h"
#include "platform/disks/DLManager.h"
#include "sources/local/PVDiskEncryptionHelper.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::optional<directory::Record> recordOf(const PVUser* user) {
    const auto* local = dynamic_cast<const PVDralUser_Daemon*>(user);
    const auto* entry = local ? dynamic_cast<const PVRDDBEntry*>(local->backing().get()) : nullptr;
    return entry ? entry->backingRDRecord() : std::nullopt;
}

} // namespace

std::vector<PVSystem_Daemon_DLDiskBased::DisklaneUser>
PVSystem_Daemon_DLDiskBased::disklaneUsersForUsers(const std::vector<PVUserEntry>& entries) {
    invalidateCachedData();
    std::vector<DisklaneUser> users;
    for (const PVUserEntry& entry : entries) {
        const std::string name = entry.newShortName.value_or("");
        const auto user = name.empty() ? nullptr : getUser(name);
        if (!user) {
            PVLogging::info("FDE: Unable to find local user record for \"{}\". Skipping.", name);
            continue;
        }
        // An account of another kind has no record to unlock with.
        auto record = recordOf(user.get());
        if (!record)
            continue;
        users.push_back({std::move(*record), entry.clearPassword.value_or("")});
    }
    return users;
}

std::set<std::string> PVSystem_Daemon_DLDiskBased::fdeSignedUsers() const {
    const auto disk = encryptedDLDisk();
    return disk ? disk->encryption()->users() : std::set<std::string>{};
}

void PVSystem_Daemon_DLDiskBased::mountWithCredentials(const std::string& password) {
    for (const auto& disk : {dlDisk(), dataVolume()}) {
        if (!disk || !disk->isLocked())
            continue;
        // Unlocking mounts the disk, which the system follows.
        if (const auto unlocked = DLManager::shared()->unlock(disk, password); !unlocked)
            PVLogging::error("{} stays locked: {}", disk, unlocked.error());
        else
            PVLogging::info("{} was unlocked", disk);
    }
}

bool PVSystem_Daemon_DLDiskBased::validateFDEPassword(const std::string& password) const {
    const auto disk = encryptedDLDisk();
    return disk && disk->encryption()->validatePassword(password);
}

Result<void> PVSystem_Daemon_DLDiskBased::encryptDiskWithUsers(
    const std::vector<PVUserEntry>& entries, const std::string& skyvaleUser,
    const std::string& skyvalePassword, const Dictionary& bag) {
    if (entries.empty()) {
        PVLogging::info("FDE: Encrypt disk called with missing parameters, aborting.");
        return fail(PlatformError::Failed, "No user to turn disk encryption on for");
    }
    // The local account is the first entry's own: were it missing, the next one's password would
    // go out under its name.
    const PVUserEntry& first = entries.front();
    const auto user = first.newShortName ? getUser(*first.newShortName) : nullptr;
    if (!user || !recordOf(user.get()) || !first.clearPassword) {
        PVLogging::info("FDE: Encrypt disk called with missing parameters, aborting.");
        return fail(PlatformError::Failed,
                    fmt::format("The account {} has no record or no password here",
                                first.newShortName.value_or(first.oldShortName)));
    }
    PVLogging::info("FDE: Launching helper tool as UID {}", user->uid());
    const auto engine = PVManager::sharedManager().engine();
    const auto request = engine ? engine->migrationRequest() : nullptr;
    const std::string tracingUUID = request ? request->uuid.get().value_or("") : "";

    const std::vector<DisklaneUser> users = disklaneUsersForUsers(entries);
    if (users.empty() || users.front().rdRecord.name() != user->name()) {
        PVLogging::info("FDE: Encrypt disk called with missing parameters, aborting.");
        return fail(PlatformError::Failed,
                    fmt::format("The account {} has no record here", user->name()));
    }
    return PVDiskEncryptionHelper::shared()->encryptDisk(user->uid(), tracingUUID,
                                                         {.skyvaleUser = skyvaleUser,
                                                          .skyvalePassword = skyvalePassword,
                                                          .localUser = user->shortNameForImport(),
                                                          .localPassword = users.front().password,
                                                          .bag = bag});
}

bool PVSystem_Daemon_DLDiskBased::addFDEUsers(const std::vector<PVUserEntry>& entriesToAdd,
                                              const Users& usersToRemove,
                                              const std::string& diskUnlockPassword) {
    if (dlDisk()->type() != DiskType::SXLogicalVolume)
        return false;
    const auto disk = encryptedDLDisk();
    if (!disk) {
        PVLogging::error("The users who may unlock {} cannot be changed: it is not encrypted",
                         description());
        return false;
    }
    std::vector<DiskEncryption::User> adding;
    for (DisklaneUser& user : disklaneUsersForUsers(entriesToAdd))
        adding.push_back({user.rdRecord.name(), std::move(user.password)});
    std::vector<DiskEncryption::User> removing;
    for (const auto& user : usersToRemove)
        if (const auto record = recordOf(user.get()))
            removing.push_back({record->name(), {}});

    if (const auto managed = disk->encryption()->manageUsers(diskUnlockPassword, adding, removing);
        !managed) {
        PVLogging::error("The users who may unlock {} were not changed: {}", description(),
                         managed.error());
        return false;
    }
    return true;
}

} // namespace portavo
