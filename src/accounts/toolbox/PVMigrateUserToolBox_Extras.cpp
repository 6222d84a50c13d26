#include "accounts/toolbox/PVMigrateUserToolBox.h"

#include "copy/PVArchiver.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup.h"
#include "accounts/records/PVRDDBAccess.h"
#include "accounts/toolbox/PVMigrateUserToolBox_Accounts.h"
#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/directory/Schema.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>
#include <regex>

namespace portavo {

using namespace directory;

namespace {

constexpr std::uint64_t archiveSizeLimit = 5'000'000;

std::string groupsPath(std::string_view name) {
    return PVDBAccess::recordPath(type::groups, name);
}
std::string usersPath(std::string_view name) {
    return PVDBAccess::recordPath(type::users, name);
}

std::shared_ptr<PVRDDBAccess> databaseOf(const PVSystem_Daemon& system) {
    return std::dynamic_pointer_cast<PVRDDBAccess>(system.defaultDatabase());
}

/// Opened for writing, and left open for the operations that follow in the same step.
std::shared_ptr<PVRDDBAccess> openedDatabaseOf(const PVSystem_Daemon& system) {
    auto database = databaseOf(system);
    if (database && database->openDatabaseForWriting(true))
        return database;
    PVLogging::error("Could not open the directory database of the system at {}",
                     system.description());
    return nullptr;
}

/// Whether the account names that home already, perhaps by way of the link "/var", as root's
/// own record does.
bool recordsHome(PVRDDBAccess& database, const std::string& recordPath, const Path& home) {
    const auto record = database.entryAtPathIfPresent(recordPath);
    const Array recorded =
        record ? record->dataForKey(attribute::nfsHomeDirectory).value_or(Array()) : Array();
    return std::ranges::any_of(recorded, [&](const Value& value) {
        return PVDralUser_Daemon::homeNamedBy(value.asString().value_or("")) == home.asFolder();
    });
}

Path rootOf(const PVSystem_Daemon& system) {
    return system.path().value_or(Path("/"));
}

/// A service account that the target has already, whether from an earlier run or its own, is
/// left alone.
bool migrateServiceAccount(PVSystem_Daemon& source, PVSystem_Daemon& destination,
                           const std::string& name, std::optional<std::string> shell) {
    const auto user = source.getUser(name);
    if (!user) {
        PVLogging::error("  X No {} user on source system.", name);
        return true;
    }
    if (destination.getUser(name)) {
        PVLogging::info("  = {} User already exists on target system.", name);
        return true;
    }
    const auto database = openedDatabaseOf(destination);
    if (!database)
        return false;
    PVLogging::info("  + Migrating {} User", name);
    const auto entry = makeShared(PVUserEntry{
        .userObject = user, .shortName = name, .longName = name, .userShell = std::move(shell)});
    return PVMigrateUserToolBox::migrateUserEntry(entry, false, *database, destination).has_value();
}

} // namespace

bool PVMigrateUserToolBox::recreateAdminUsersForSourceSystem(PVSystem_Daemon& source,
                                                             PVSystem_Daemon& destination) {
    const auto sourceGroup = source.getGroup("admin");
    const auto targetGroup = destination.getGroup("admin");
    const PVGroup::Names targetMembers =
        targetGroup ? targetGroup->groupMembership() : PVGroup::Names{};
    const auto database = databaseOf(destination);
    if (!database || !database->openDatabaseForWriting(true)) {
        PVLogging::error("RecreateAdmin: Could not open the directory database of the system at {}",
                         destination.description());
        return false;
    }
    if (sourceGroup) {
        const std::string groupName = sourceGroup->name();
        for (const std::string& name : sourceGroup->groupMembership()) {
            if (source.getUser(name) ||
                std::ranges::find(targetMembers, name) != targetMembers.end())
                continue;
            PVLogging::info("RecreateAdmin: User {} is an admin on the source system, but not on "
                            "the destination. Will try to promote.",
                            name);
            if (database->addValue(name, attribute::groupMembership, groupsPath(groupName)) !=
                PVDBAddResult::Failed)
                PVLogging::info(" + RecreateAdmin: {} now a member of {}", name, groupName);
            else
                PVLogging::error(" X RecreateAdmin: Couldn't make {} a member of Group {}", name,
                                 groupName);
        }
        for (const std::string& uuid : sourceGroup->groupMembers()) {
            if (source.getUserWithUUID(uuid))
                continue;
            if (database->addValue(uuid, attribute::groupMembers, groupsPath(groupName)) !=
                PVDBAddResult::Failed)
                PVLogging::info(" + RecreateAdmin: GUID {} now a member of {}", uuid, groupName);
            else
                PVLogging::error(" X RecreateAdmin: Couldn't make GUID {} a member of Group {}",
                                 uuid, groupName);
        }
    }
    database->closeDatabase();
    destination.invalidateCachedData();
    return true;
}

bool PVMigrateUserToolBox::migrateUserCustomImages(const std::vector<PVUserEntry>& entries,
                                                   PVSystem_Daemon& source,
                                                   PVSystem_Daemon& destination) {
    for (const PVUserEntry& entry : entries) {
        const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject);
        if (!user)
            continue;
        const auto picture = user->picturePathFromDB();
        if (!picture) {
            PVLogging::error("Couldn't construct picture path from path {}",
                             user->relativeHomeDir().value_or(Path()));
            continue;
        }
        const Path destinationPath = rootOf(destination) / picture->clamped();
        if (files::isPresent(destinationPath))
            continue;
        const auto fileSystem = source.fileSystem();
        if (!fileSystem)
            continue;
        const auto remote = fileSystem->pathToRemoteFile(
            picture->clamped(), PVSystem_FileManagerProtocol::Lookup::MakeAvailable);
        PVLogging::verbose("Custom Picture : {} -> {}", remote.localPath, destinationPath);
        if (remote.exists) {
            if (!PVManager::copyPath(remote.localPath, destinationPath, true))
                PVLogging::error("Couldn't copy user picture from {} to {}", remote.localPath,
                                 destinationPath);
        } else {
            PVLogging::error("Couldn't find User picture at {}", remote.localPath);
        }
    }
    return true;
}

void PVMigrateUserToolBox::migrateExtraHiddenSystemUsersFrom(PVSystem_Daemon& source,
                                                             PVSystem_Daemon& destination) {
    PVLogging::info("==== Migrating Extra System Users ====");
    const auto database = openedDatabaseOf(destination);
    if (!database)
        return;
    for (const auto& user : source.hiddenSystemUsers()) {
        const std::string name = user->name();
        if (name.empty() || name == "Guest" || destination.getUser(name))
            continue;
        PVLogging::info("  + Migrating {} User", name);
        const auto entry =
            makeShared(PVUserEntry{.userObject = user, .shortName = name, .longName = name});
        (void)migrateUserEntry(entry, false, *database, destination);
    }
}

void PVMigrateUserToolBox::migrateUserRoleAccountsFrom(PVSystem_Daemon& source,
                                                       PVSystem_Daemon& destination) {
    PVLogging::info("==== Migrating Role Account Users ====");
    const auto database = openedDatabaseOf(destination);
    if (!database)
        return;
    for (const auto& user : source.allUsers()) {
        if (user->uid() < PVUser::lowestMigratableUid || !user->isRoleUser())
            continue;
        const std::string shortName = user->shortNameForImport();
        if (shortName.empty())
            continue;
        if (destination.getUser(user->name())) {
            PVLogging::info("Account with name \"{}\" already exists, not creating Role account",
                            user->name());
            continue;
        }
        PVLogging::info("  + Migrating Role Account \"{}\"", shortName);
        const auto entry = makeShared(PVUserEntry{
            .userObject = user, .shortName = shortName, .longName = user->longNameForImport()});
        (void)migrateUserEntry(entry, false, *database, destination);
    }
}

bool PVMigrateUserToolBox::migrateSpliceryServerUserFrom(PVSystem_Daemon& source,
                                                         PVSystem_Daemon& destination) {
    return migrateServiceAccount(source, destination, "splsvr", "/usr/bin/false");
}

bool PVMigrateUserToolBox::migrateWebsieveUserFrom(PVSystem_Daemon& source,
                                                   PVSystem_Daemon& destination) {
    return migrateServiceAccount(source, destination, "_websieve", std::nullopt);
}

bool PVMigrateUserToolBox::migrateGuestAccountForRequest(PVMigrationRequest& request) {
    request.shouldMigrateGuest.set(true);
    bool guestWasOn = false;
    if (const auto source = request.sourceSystem.get()) {
        const auto guest = std::dynamic_pointer_cast<PVDralUser_Daemon>(source->getUser("Guest"));
        guestWasOn = guest && !guest->isDisabled();
    }
    request.guestWasOn.set(guestWasOn);
    return true;
}

bool PVMigrateUserToolBox::convertLegacyCryptwellAccountForUserEntry(const PVUserEntry& entry,
                                                                     PVSystem_Daemon& destination) {
    if (!entry.homeDir)
        return true;
    const auto database = openedDatabaseOf(destination);
    if (!database)
        return false;
    const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject);
    const std::string accountName = entry.shortName.value_or(user ? user->name() : "");
    const std::string recordPath = usersPath(accountName);
    if (!recordsHome(*database, recordPath, *entry.homeDir))
        database->addValue(toolbox::recordedHome(*entry.homeDir), attribute::nfsHomeDirectory,
                           recordPath);
    if (!user || !user->cryptwell())
        return true;

    const auto image = user->cryptwellImagePath();
    PVLogging::info("!! Home Mount: {} Image Path: {}", user->relativeHomeDir().value_or(Path()),
                    image.value_or(Path()));
    // The copied home, wherever this run put it: it is still staged until the end of the run.
    const auto& engine = PVManager::sharedManager().engine();
    Path copiedHome = rootOf(destination);
    if (engine && engine->useSandbox())
        copiedHome = copiedHome / PVSandboxTools::sandboxPath().clamped();
    copiedHome = copiedHome / entry.homeDir->clamped();
    if (image && !image->name().empty() && files::isPresent(copiedHome / image->name())) {
        PVLogging::info("!! Did not convert Cryptwell account because it was not-mounted: {}",
                        accountName);
        return false;
    }
    database->removeValuesForKey(attribute::homeDirectory, recordPath);
    PVLogging::info("!! Converted Cryptwell account because it was mounted when transfered: {}",
                    accountName);
    return true;
}

bool PVMigrateUserToolBox::migrateCryptwellMasterPasswordInfoFromSourceSystem(
    PVSystem_Daemon& source, PVSystem_Daemon& destination) {
    const auto fileSystem = source.fileSystem();
    if (!fileSystem)
        return true;
    const Path sourceFolder = fileSystem->localPath("/Library/Keychains/");
    const Path targetFolder = rootOf(destination) / "Library/Keychains/";
    const auto names = files::list(sourceFolder);
    if (!names)
        return true;
    static const std::regex masterFile(".*CryptwellMaster.*");
    bool allCopied = true;
    for (const std::string& name : *names) {
        const Path from = sourceFolder / name;
        if (files::isFolder(from) || !std::regex_match(name, masterFile))
            continue;
        // The old file stays until the new one is complete beside it.
        const Path to = targetFolder / name;
        const Path staged = targetFolder / fmt::format(".{}.incoming", name);
        (void)files::removeIfPresent(staged);
        bool copied = PVManager::copyPath(from, staged, true);
        if (copied) {
            if (const auto renamed = files::rename(staged, to, files::IfExists::Replace);
                !renamed) {
                PVLogging::error("CRYPTWELL failed to remove : {}, ({})", to, renamed.error());
                (void)files::removeIfPresent(staged);
                copied = false;
            }
        }
        if (copied) {
            PVLogging::info("+ CRYPTWELL: Copied `{}'", to);
        } else {
            PVLogging::error("Couldn't copy Master Password File {}", from);
            allCopied = false;
        }
    }
    return allCopied;
}

bool PVMigrateUserToolBox::archiveUserDatabaseForDebuggingFromSourceSystem(
    PVSystem_Daemon& source, PVSystem_Daemon& destination) {
    const Path database = rootOf(source) / "private/var/db/dslocal/";
    if (PVPathSizer().directorySizeAndCount(database).size >= archiveSizeLimit) {
        PVLogging::verbose("User database too large to archive, skipping.");
        return true;
    }
    const Path archive = rootOf(destination) / "private/var/db/dslocal_orig.cpgz";
    (void)files::removeIfPresent(archive);
    // The archive holds password hashes; the archiver makes it readable by root alone.
    return PVArchiver(database, archive).archive();
}

} // namespace portavo
