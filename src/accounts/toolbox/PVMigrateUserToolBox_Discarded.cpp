// What the account steps of a run that is discarded unfinished leave on the target, and its
// taking back.

#include "accounts/PVUIDGIDTranslator.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "accounts/toolbox/PVMigrateUserToolBox_Accounts.h"
#include "copy/PVQuarantineManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "windows/steps/PVWindowsUtilities.h"

#include <set>
#include <string>
#include <vector>

namespace portavo {

using namespace directory;

namespace {

using ID = PVUIDGIDTranslator::ID;

/// The step whose record of its own progress names the users whose records it wrote, and those
/// whose records it was about to write: a daemon killed between the write and its record leaves
/// only the second.
constexpr std::string_view accountsStepClass = "PVMigrateUserAccountsStep";
constexpr std::string_view recordWrittenKey = "migrateUserEntry";
constexpr std::string_view recordBegunKey = "migrateUserEntryBegun";

/// What shows that an account is one that the request itself wrote. A name and a free uid are not
/// enough: between the crash and the next start, a person may have made their account by hand,
/// under the same name and with the next free uid.
struct Evidence {
    /// The uids that the target's accounts had when the request began. An account with another is
    /// younger than the request.
    std::set<ID> inUseAtStart;
    /// The uids that the request gave the source's users. From a PC the account's creation picks
    /// the uid, so there are none.
    std::set<ID> handedOut;
    /// The source's users whose records the accounts step of a computer's request wrote, or was
    /// about to write.
    std::set<std::string> recordsWritten;
};

/// The names under which the request may have created the entry's account: the short name, and
/// from a computer the numbered names that a refused creation goes on to.
std::vector<std::string> namesOf(const PVUserEntry& entry, bool fromPC) {
    const std::string base =
        entry.shortName.value_or(entry.newShortName.value_or(entry.oldShortName));
    std::vector<std::string> names{base};
    if (!fromPC) {
        for (unsigned n = 1; n <= toolbox::numberedAttempts; ++n)
            names.push_back(fmt::format("{} {}", base, n));
    }
    std::erase_if(names, [](const std::string& name) { return !Path::isComponent(name); });
    return names;
}

/// A PC's account carries the SID of its PC user from its making, or is the one whose uid the
/// request recorded; a computer's was written by the accounts step under a uid that it handed out.
bool wasWrittenBy(const PVDBEntry& account, const PVUserEntry& entry, bool fromPC,
                  const Evidence& evidence) {
    if (!account.dataForKey(attribute::uniqueID))
        return false;
    const ID uid = account.idForKey(attribute::uniqueID);
    if (uid == 0 || evidence.inUseAtStart.contains(uid))
        return false;
    if (fromPC) {
        return entry.finalUID == uid || !account.valueForKey(PVWindowsUtilities::sidAttributeName())
                                             .asString()
                                             .value_or("")
                                             .empty();
    }
    return evidence.handedOut.contains(uid) && evidence.recordsWritten.contains(entry.oldShortName);
}

/// Takes the account out of every group that names it, by its name or by its UUID.
void removeMemberships(PVRDDBAccess& database, const PVDBEntry& account, const std::string& name) {
    const auto uuid = account.valueForKey(attribute::generatedUID).asString();
    for (const auto& group : database.entriesAtPath(type::groups).value_or(PVDBAccess::Entries())) {
        const auto groupName = group ? group->name() : std::nullopt;
        if (!groupName)
            continue;
        const std::string path = PVDBAccess::recordPath(type::groups, *groupName);
        if (!database.removeValue(Value(name), attribute::groupMembership, path))
            PVLogging::error("Could not take {} out of the group {}", name, *groupName);
        if (uuid && !database.removeValue(Value(*uuid), attribute::groupMembers, path))
            PVLogging::error("Could not take {} out of the group {}", name, *groupName);
    }
}

/// A PC account's home is made in its place with the account, in the folder that the request
/// chose because it was free. Only that folder goes, and only while no other account lives in it:
/// the record may have been pointed elsewhere since. It goes into the relocated items rather than
/// away: the account could be logged into between the crash and the next start, and what its
/// person kept there meanwhile is nowhere else.
void moveHomeAside(const Path& root, PVRDDBAccess& database, const PVDBEntry& account,
                   const PVUserEntry& entry, const std::string& name) {
    const auto recorded = account.valueForKey(attribute::nfsHomeDirectory).asString();
    if (!recorded || !entry.uniqueHome)
        return;
    const Path home = Path(*recorded).clamped();
    const Path chosen = entry.uniqueHome->clamped();
    if (!home.isAbsolute() || !home.parent().isSameAs(Path("/Users/")) || !home.isSameAs(chosen))
        return;
    for (const auto& other : database.entriesAtPath(type::users).value_or(PVDBAccess::Entries())) {
        if (!other || other->name() == name)
            continue;
        const auto otherHome = other->valueForKey(attribute::nfsHomeDirectory).asString();
        if (otherHome && Path(*otherHome).clamped().isSameAs(home)) {
            PVLogging::error("The home {} of {} is also {}'s, and stays", home, name,
                             other->name().value_or(""));
            return;
        }
    }
    const Path from = root / home.withoutTrailingSlash();
    if (!files::isPresent(from))
        return;
    const Path relocated = root / Path(PVQuarantineBasePath).clamped();
    if (auto made = files::createFolders(relocated); !made) {
        PVLogging::error("Could not make {} for the home {} of {}: {}", relocated, home, name,
                         made.error());
        return;
    }
    Path to = relocated / name;
    for (unsigned n = 1; files::isPresent(to); ++n)
        to = relocated / fmt::format("{} {}", name, n);
    if (auto moved = files::move(from, to); !moved)
        PVLogging::error("Could not move the home {} of {} aside: {}", home, name, moved.error());
    else
        PVLogging::info("Moved the home {} of {} into {}", home, name,
                        Path(PVQuarantineBasePath) / to.name());
}

} // namespace

std::vector<std::string>
PVMigrateUserToolBox::removeAccountsOfDiscardedRequest(const PVMigrationRequest& request,
                                                       PVSystem_Daemon& destination) {
    const auto& translator = *request.uidgidTranslator();
    Evidence evidence{.inUseAtStart = translator.existingUIDs(), .handedOut = {}};
    // A request that never learnt the target's ids wrote no account there.
    if (evidence.inUseAtStart.empty())
        return {};
    for (const auto& [oldUID, newUID] : translator.uidTranslationTable())
        evidence.handedOut.insert(newUID);
    const Dictionary progress = request.progressForStep(accountsStepClass);
    for (const std::string_view key : {recordWrittenKey, recordBegunKey}) {
        for (const Value& name : lookUp(progress, key).array())
            if (const auto text = name.asString())
                evidence.recordsWritten.insert(*text);
    }

    const bool fromPC = request.type.get() == PVRequestType::Windows;
    const std::vector<PVUserEntry> entries = request.userEntries();
    // What a replacing entry merged stays: the account it replaced is gone.
    std::set<std::string> merged;
    for (const PVUserEntry& entry : entries) {
        if (entry.replacePrevious) {
            merged.insert(entry.nameToReplace());
            merged.insert(entry.shortName.value_or(entry.oldShortName));
        }
    }

    const auto database = std::dynamic_pointer_cast<PVRDDBAccess>(destination.defaultDatabase());
    if (!database || !database->openDatabaseForWriting(true)) {
        PVLogging::error("Could not open the accounts of {} to take back those of a discarded "
                         "request",
                         destination.description());
        return {};
    }
    const Path root = destination.path().value_or(Path("/"));
    std::vector<std::string> removed;
    for (const PVUserEntry& entry : entries) {
        if (entry.replacePrevious)
            continue;
        for (const std::string& name : namesOf(entry, fromPC)) {
            if (merged.contains(name))
                continue;
            const std::string path = PVDBAccess::recordPath(type::users, name);
            const auto account = database->entryAtPathIfPresent(path);
            if (!account || !wasWrittenBy(*account, entry, fromPC, evidence))
                continue;
            PVLogging::info("Taking back the account {} of {}, which a discarded request wrote",
                            name, entry.oldShortName);
            // The record goes last: a daemon killed on the way finds it again, and does the rest.
            removeMemberships(*database, *account, name);
            if (fromPC)
                moveHomeAside(root, *database, *account, entry, name);
            if (database->deleteEntryAtPath(path))
                removed.push_back(name);
        }
    }
    database->closeDatabase();
    destination.invalidateCachedData();
    return removed;
}

} // namespace portavo
