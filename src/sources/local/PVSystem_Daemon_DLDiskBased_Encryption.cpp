#include "accounts/PVDralUser_Daemon.h"
#include "accounts/records/PVRDDBEntry.h"
#include "engine/PVUserEntry.h"
#include "platform/disks/DLDisk.h"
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
        auto record = recordOf(user.get());
        if (!record) {
            PVLogging::info("FDE: Unable to find local user record for \"{}\". Skipping.", name);
            continue;
        }
        users.push_back({std::move(*record), entry.clearPassword.value_or("")});
    }
    return users;
}

Result<void> PVSystem_Daemon_DLDiskBased::encryptDiskWithUsers(
    const std::vector<PVUserEntry>& entries, const std::string& skyvaleUser,
    const std::string& skyvalePassword, const Dictionary& bag) {
    (void)skyvaleUser;
    (void)skyvalePassword;
    (void)bag;
    if (entries.empty()) {
        PVLogging::info("FDE: Encrypt disk called with missing parameters, aborting.");
        return fail(PlatformError::Failed, "No user to turn disk encryption on for");
    }
    // The volumes here are encrypted when they are made; one that holds a running system cannot
    // be encrypted in place.
    return fail(PlatformError::Unavailable,
                fmt::format("The volume at {} cannot be encrypted while it is in use",
                            path().value_or(Path("/"))));
}

bool PVSystem_Daemon_DLDiskBased::addFDEUsers(const std::vector<PVUserEntry>& entriesToAdd,
                                              const Users& usersToRemove,
                                              const std::string& diskUnlockPassword) {
    (void)entriesToAdd;
    (void)usersToRemove;
    (void)diskUnlockPassword;
    if (!dlDisk()->isXVFSLogicalVolume())
        return false;
    // TODO(backups): the key slots of the volume's users, through the storage service.
    PVLogging::error("The users who may unlock {} cannot be changed yet", description());
    return false;
}

} // namespace portavo
