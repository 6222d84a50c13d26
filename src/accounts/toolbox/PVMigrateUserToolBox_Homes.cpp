#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Text.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/files/Walker.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <set>
#include <span>

namespace portavo {
namespace {

// What a resumed run must know of the replaced homes lies in the user data step's resume record,
// since the merged records no longer tell.
constexpr std::string_view userDataStep = "PVMigrateUserDataStep";
constexpr std::string_view replacedAccountsKey = "replacedAccounts";

constexpr std::uint32_t archivedOwner = 99;
constexpr unsigned archiveFolderMode = 0770;
constexpr unsigned markerMode = 0644;
constexpr int archiveAttempts = 1024;
constexpr std::uint32_t everyoneFallbackGID = 12;
constexpr std::uint32_t staffFallbackGID = 20;
constexpr std::uint32_t wheelGID = 0;
constexpr std::string_view localizedMarker = ".localized";

std::shared_ptr<PVSystem_Daemon> currentTarget() {
    const auto request = PVManager::currentRequest();
    return request ? request->targetSystem.get() : nullptr;
}

std::uint32_t gidOfGroup(const PVSystem_Daemon* system, std::string_view name,
                         std::uint32_t fallback) {
    const auto group = system ? system->getGroup(name) : nullptr;
    return group ? group->gid() : fallback;
}

using ReplacedAccount = PVMigrateUserToolBox::ReplacedAccount;
using ReplacedAccounts = PVMigrateUserToolBox::ReplacedAccounts;

/// Changes the noted account of that name, which is noted now if it was not.
void updateReplacedAccount(PVMigrationRequest& request, const ReplacedAccount& account,
                           const std::function<void(ReplacedAccount&)>& edit) {
    request.updateProgress(userDataStep, [&](Dictionary& record) {
        Array accounts = lookUp(record, replacedAccountsKey).array();
        bool found = false;
        for (Value& value : accounts) {
            auto noted = ReplacedAccount::fromDictionary(value);
            if (!noted || noted->name != account.name)
                continue;
            edit(*noted);
            value = noted->dictionary();
            found = true;
        }
        if (!found) {
            ReplacedAccount added = account;
            edit(added);
            accounts.emplace_back(added.dictionary());
        }
        put(record, replacedAccountsKey, std::move(accounts));
    });
}

/// What must be on the disk before the file system is changed for it.
void saveNow() {
    PVManager::sharedManager().waitForRequestQueue();
}

/// Folders whose loss would take more than one account's home with them. The accounts of the
/// replaced names and of the incoming users are this request's, and do not stay as they were.
std::optional<std::string> reasonToLeave(const Path& home, const Path& root,
                                         const std::set<std::string>& ofThisRequest,
                                         PVSystem_Daemon& system) {
    const Path folder = home.asFolder();
    for (const Path& shared : {root, root / "Users/", root / "Users/Shared/"}) {
        if (folder.isSameAs(shared))
            return "it is a folder that other accounts share";
    }
    if (!folder.isBelow(root))
        return "it lies outside the target";
    const auto migratable = PVSystem::migratableUsersFilter();
    for (const auto& user : system.allUsers()) {
        if (!user || !migratable(*user) || ofThisRequest.contains(user->name()))
            continue;
        const auto* local = dynamic_cast<const PVDralUser_Daemon*>(user.get());
        const auto otherHome = local ? local->currentAbsolutePathToHomeDir() : std::nullopt;
        if (otherHome && otherHome->asFolder().isAtOrBelow(folder))
            return fmt::format("it holds the home of {}, who stays", user->name());
    }
    return std::nullopt;
}

/// The archived items that were the replaced account's go to nobody. A link is changed itself,
/// never what it points to.
void disownArchivedHome(const Path& archive, std::uint32_t uid, std::uint32_t gid) {
    files::Walker walker(archive, {.forWriting = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->depth == 0 || entry->visit == files::Walker::Visit::LeaveFolder || entry->error)
            continue;
        const files::Owner owner = entry->status.owner;
        if (owner.user != uid && owner.group != gid)
            continue;
        const files::Owner changed{.user = owner.user == uid ? archivedOwner : owner.user,
                                   .group = owner.group == gid ? archivedOwner : owner.group};
        if (const Result<void> set = walker.setOwner(changed); !set)
            PVLogging::error("Could not change owner/group for path {}: {}", entry->path,
                             set.error());
    }
}

/// The first name that nothing has, as "jane", "jane 1", "jane 2" and so on.
std::optional<Path> firstFreeArchivePath(const Path& first) {
    Path base = first.withoutTrailingSlash();
    if (!files::isPresent(base))
        return base;
    for (int number = 1; number < archiveAttempts; ++number) {
        Path numbered(fmt::format("{} {}", base.string(), number));
        if (!files::isPresent(numbered))
            return numbered;
    }
    return std::nullopt;
}

/// The archive folder is finished once its marker is there, so a creation that was cut short is
/// finished by the next call, and what the cut left of the marker goes.
bool archiveFolderIsReady(const Path& folder) {
    return files::isFolder(folder) && files::isPresent(folder / localizedMarker);
}

bool createArchiveFolder(const Path& folder, std::uint32_t adminGID) {
    if (!files::createFolders(folder, archiveFolderMode) ||
        !files::setMode(folder, archiveFolderMode) || !files::setOwner(folder, {0, adminGID}))
        return false;
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>())) {
        if (files::TemporarySibling::isTemporaryName(name))
            (void)files::remove(folder / name);
    }
    // Written with its owner, so that a cut never leaves a marker that counts the folder as
    // ready while it belongs to root's group.
    (void)files::write(folder / localizedMarker, "", markerMode, files::Owner{0, adminGID});
    return true;
}

/// True once the home is archived, here or by an earlier run.
bool archiveHome(const ReplacedAccount& account, const Path& home, const Path& firstArchivePath,
                 PVMigrationRequest& request) {
    // Moved by a run that was cut short before it had finished.
    if (account.archive && !files::isPresent(home.withoutTrailingSlash()) &&
        files::isPresent(*account.archive)) {
        disownArchivedHome(account.archive->asFolder(), account.uid, account.gid);
        return true;
    }
    for (int attempt = 0; attempt < archiveAttempts; ++attempt) {
        const auto archive = firstFreeArchivePath(firstArchivePath);
        if (!archive)
            break;
        PVLogging::info("Archiving existing home for ({}) from {} to {}!", account.name, home,
                        *archive);
        updateReplacedAccount(request, account,
                              [&](ReplacedAccount& noted) { noted.archive = *archive; });
        saveNow();
        const Result<void> moved =
            files::rename(home.withoutTrailingSlash(), *archive, files::IfExists::Fail);
        if (moved) {
            disownArchivedHome(archive->asFolder(), account.uid, account.gid);
            return true;
        }
        // Only a name that was taken meanwhile is worth another try.
        if (!moved.error().is(posixErrorDomain, EEXIST) &&
            !moved.error().is(posixErrorDomain, ENOTEMPTY)) {
            PVLogging::error("Could not move home directory from {} to {}! ({})", home, *archive,
                             moved.error());
            return false;
        }
    }
    PVLogging::error("Could not move home directory from {} to {}!", home, firstArchivePath);
    return false;
}

} // namespace

Dictionary PVMigrateUserToolBox::ReplacedAccount::dictionary() const {
    Dictionary fields;
    put(fields, "name", name);
    put(fields, "uid", static_cast<std::int64_t>(uid));
    put(fields, "gid", static_cast<std::int64_t>(gid));
    if (home)
        put(fields, "home", *home);
    put(fields, "preserve", preserve);
    put(fields, "replacedBy", replacedBy);
    if (archive)
        put(fields, "archive", *archive);
    if (done)
        put(fields, "done", true);
    if (leftInPlace)
        put(fields, "leftInPlace", true);
    return fields;
}

std::optional<PVMigrateUserToolBox::ReplacedAccount>
PVMigrateUserToolBox::ReplacedAccount::fromDictionary(const Value& value) {
    const auto name = value["name"].asString();
    const auto uid = value["uid"].asUnsigned();
    const auto gid = value["gid"].asUnsigned();
    if (!name || !uid || !gid)
        return std::nullopt;
    return ReplacedAccount{
        .name = *name,
        .uid = static_cast<std::uint32_t>(*uid),
        .gid = static_cast<std::uint32_t>(*gid),
        .home = value["home"].asPath(),
        .preserve = value["preserve"].isTrue(),
        .replacedBy = value["replacedBy"].asString().value_or(""),
        .archive = value["archive"].asPath(),
        .done = value["done"].isTrue(),
        .leftInPlace = value["leftInPlace"].isTrue(),
    };
}

PVMigrateUserToolBox::ReplacedAccounts
PVMigrateUserToolBox::describeReplacedAccounts(const Users& users,
                                               const PVMigrationRequest& request) {
    ReplacedAccounts accounts;
    const auto entries = request.userEntries();
    for (const auto& user : users) {
        if (!user)
            continue;
        const auto* local = dynamic_cast<const PVDralUser_Daemon*>(user.get());
        ReplacedAccount account{
            .name = user->name(),
            .uid = user->uid(),
            .gid = user->gid(),
            .home = local ? local->currentAbsolutePathToHomeDir() : std::nullopt,
            .preserve = user->shouldPreserveConflictedHomeDirectory(),
        };
        for (const PVUserEntry& entry : entries) {
            if (entry.replacePrevious &&
                text::equalsIgnoringCase(entry.nameToReplace(), user->name())) {
                account.replacedBy =
                    entry.userObject ? entry.userObject->name() : entry.oldShortName;
                break;
            }
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

void PVMigrateUserToolBox::rememberReplacedAccounts(const Users& users,
                                                    PVMigrationRequest& request) {
    if (rememberedReplacedAccounts(request))
        return;
    Array noted;
    for (const ReplacedAccount& account : describeReplacedAccounts(users, request))
        noted.emplace_back(account.dictionary());
    request.updateProgress(userDataStep, [&](Dictionary& record) {
        if (lookUp(record, replacedAccountsKey).isNone())
            put(record, replacedAccountsKey, std::move(noted));
    });
}

std::optional<PVMigrateUserToolBox::ReplacedAccounts>
PVMigrateUserToolBox::rememberedReplacedAccounts(const PVMigrationRequest& request) {
    const Value noted = lookUp(request.progressForStep(userDataStep), replacedAccountsKey);
    if (noted.isNone())
        return std::nullopt;
    ReplacedAccounts accounts;
    for (const Value& value : noted.array()) {
        if (auto account = ReplacedAccount::fromDictionary(value))
            accounts.push_back(std::move(*account));
    }
    return accounts;
}

bool PVMigrateUserToolBox::deleteConflictingUsers(const ReplacedAccounts& accounts,
                                                  PVSystem_Daemon& system,
                                                  PVMigrationRequest& request) {
    if (accounts.empty())
        return true;
    const Path root = system.path().value_or(Path("/")).asFolder();
    const Path archiveFolder = root / "Users/Deleted Users/";
    const bool anyPreserved = std::ranges::any_of(
        accounts, [](const ReplacedAccount& account) { return account.preserve && !account.done; });
    bool useFallback = false;
    if (anyPreserved && !archiveFolderIsReady(archiveFolder) &&
        !createArchiveFolder(archiveFolder, gidOfGroup(&system, "admin", 80))) {
        PVLogging::error("Could not create Deleted Users directory!");
        useFallback = true;
    }

    std::set<std::string> ofThisRequest;
    for (const ReplacedAccount& account : accounts) {
        ofThisRequest.insert(account.name);
        ofThisRequest.insert(account.replacedBy);
    }
    for (const PVUserEntry& entry : request.userEntries()) {
        if (entry.newShortName)
            ofThisRequest.insert(*entry.newShortName);
    }

    bool allGone = true;
    // What an earlier call has done counts, whatever list the caller holds.
    const ReplacedAccounts noted = rememberedReplacedAccounts(request).value_or(ReplacedAccounts());
    for (ReplacedAccount account : accounts) {
        const auto earlier = std::ranges::find(noted, account.name, &ReplacedAccount::name);
        if (earlier != noted.end()) {
            account.archive = earlier->archive;
            account.done = earlier->done;
        }
        if (account.done || !account.home)
            continue;
        const Path home = *account.home;
        const bool alreadyArchived =
            account.preserve && account.archive && !files::isPresent(home.withoutTrailingSlash());
        if (!alreadyArchived) {
            if (const auto reason = reasonToLeave(home, root, ofThisRequest, system)) {
                PVLogging::error("Leaving the home {} of {} in place: {}", home, account.name,
                                 *reason);
                updateReplacedAccount(request, account,
                                      [](ReplacedAccount& entry) { entry.leftInPlace = true; });
                allGone = false;
                continue;
            }
        }

        bool gone = false;
        if (!account.preserve) {
            if (files::isPresent(home.withoutTrailingSlash())) {
                if (removeDenyDeleteACLFromPath(home))
                    PVLogging::info("Cleared deny-delete ACL from: \"{}\" prior to deletion.",
                                    home);
                else
                    PVLogging::error("Unable to clear deny-delete ACL from: {}", home);
            }
            if (const Result<void> removed = files::removeIfPresent(home.withoutTrailingSlash());
                removed)
                gone = true;
            else
                PVLogging::error("Unable to delete existing home directory: {}", home);
        } else {
            const Path first = useFallback ? Path(home.withoutTrailingSlash().string() + ".old")
                                           : archiveFolder / Path(account.name).clamped();
            gone = archiveHome(account, home, first, request);
            if (!gone)
                updateReplacedAccount(request, account,
                                      [](ReplacedAccount& entry) { entry.leftInPlace = true; });
        }
        if (gone)
            updateReplacedAccount(request, account,
                                  [](ReplacedAccount& entry) { entry.done = true; });
        allGone = allGone && gone;
    }
    saveNow();
    return allGone;
}

bool PVMigrateUserToolBox::homeWasLeftInPlace(const Path& home, const PVMigrationRequest& request) {
    const auto noted = rememberedReplacedAccounts(request);
    return noted && std::ranges::any_of(*noted, [&](const ReplacedAccount& account) {
               return account.leftInPlace && account.home &&
                      account.home->asFolder().isSameAs(home.asFolder());
           });
}

// The layout of a home

void PVMigrateUserToolBox::applyUserTemplateToDirectory(const Path& home, std::string_view userName,
                                                        std::uint32_t uid) {
    const bool isRoot = uid == 0;
    const auto target = currentTarget();
    const std::uint32_t gid =
        isRoot ? wheelGID : gidOfGroup(target.get(), "staff", staffFallbackGID);
    const files::Owner owner{.user = uid, .group = gid};

    // What the template adds is no change of the person's own: the folders it writes into keep
    // the times that the copy gave them.
    struct KeepingTimes {
        explicit KeepingTimes(const Path& folder)
            : path(folder.withoutTrailingSlash()), before(files::status(path)) {}
        ~KeepingTimes() {
            if (before && before->isFolder())
                (void)files::setTimes(path, before->accessed, before->modified);
        }
        Path path;
        Result<files::Status> before;
    };
    const KeepingTimes homeTimes(home);

    // A template item that is a link is left as it is: nothing is written through it.
    const auto prepareFolder = [&](const Path& folder, unsigned mode) {
        const Path item = folder.withoutTrailingSlash();
        if (files::isLink(item))
            return false;
        if (files::isFolder(item)) {
            (void)files::setMode(item, mode);
            (void)files::setOwner(item, owner);
        } else if (!files::createFolder(item, mode) || !files::setOwner(item, owner)) {
            return false;
        }
        return true;
    };
    const auto writeMarker = [&](const Path& folder) {
        const KeepingTimes folderTimes(folder);
        const Path marker = folder / localizedMarker;
        if (!files::isLink(marker))
            (void)files::write(marker, "", markerMode);
    };

    const bool homeReady = prepareFolder(home, isRoot ? 0750 : 0755);
    if (homeReady && !isRoot)
        addDenyDeleteACLToPath(home);
    PVLogging::info("Applying user template for {}, {} ({})", home, userName, uid);
    if (!homeReady)
        return;

    static constexpr std::array userFolders{"Desktop", "Documents", "Downloads", "Movies",
                                            "Music",   "Pictures",  "Library"};
    const auto folders =
        isRoot ? std::span<const char* const>(userFolders).last(1) : std::span(userFolders);
    for (const char* name : folders) {
        const Path folder = home.asFolder() / name;
        if (!prepareFolder(folder, 0700))
            continue;
        writeMarker(folder);
        if (!isRoot)
            addDenyDeleteACLToPath(folder);
    }
    if (isRoot)
        return;
    const Path sites = home.asFolder() / "Sites";
    if (files::isLink(sites))
        return;
    if (!files::isFolder(sites) &&
        (!files::createFolder(sites, 0755) || !files::setOwner(sites, owner)))
        return;
    writeMarker(sites);
    addDenyDeleteACLToPath(sites);
}

namespace {

// A deny entry names its group by the group's unique id, which for a local group is made from its
// id in the platform's fixed way.
constexpr std::string_view groupUUIDPrefix = "ABCDEFAB-CDEF-ABCD-EFAB-CDEF";

std::string denyDeleteEntry(std::uint32_t gid) {
    return fmt::format("group:{}{:08X} deny delete", groupUUIDPrefix, gid);
}

std::optional<std::uint32_t> gidOfQualifier(std::string_view qualifier) {
    if (!qualifier.starts_with("group:"))
        return std::nullopt;
    qualifier.remove_prefix(6);
    if (!qualifier.starts_with(groupUUIDPrefix) || qualifier.size() != groupUUIDPrefix.size() + 8)
        return std::nullopt;
    std::uint32_t gid = 0;
    for (const char digit : qualifier.substr(groupUUIDPrefix.size())) {
        const int value = std::isdigit(static_cast<unsigned char>(digit))
                              ? digit - '0'
                              : (digit >= 'A' && digit <= 'F' ? digit - 'A' + 10 : -1);
        if (value < 0)
            return std::nullopt;
        gid = gid * 16 + static_cast<std::uint32_t>(value);
    }
    return gid;
}

bool deniesDeleteToEveryone(std::string_view entry, std::uint32_t everyone) {
    const auto words = text::split(entry, " ");
    if (words.size() < 3 || words[1] != "deny" || gidOfQualifier(words[0]) != everyone)
        return false;
    return std::ranges::any_of(text::split(words[2], ","),
                               [](const std::string& right) { return right == "delete"; });
}

} // namespace

std::uint32_t PVMigrateUserToolBox::gidForEveryoneACL() {
    const auto target = currentTarget();
    return gidOfGroup(target.get(), "everyone", everyoneFallbackGID);
}

bool PVMigrateUserToolBox::addDenyDeleteACLToPath(const Path& path) {
    return files::setDenyEntries(path.withoutTrailingSlash(),
                                 {denyDeleteEntry(gidForEveryoneACL())})
        .has_value();
}

bool PVMigrateUserToolBox::removeDenyDeleteACLFromPath(const Path& path) {
    const Path item = path.withoutTrailingSlash();
    auto entries = files::denyEntries(item);
    if (!entries || entries->empty())
        return false;
    const std::uint32_t everyone = gidForEveryoneACL();
    const auto found = std::ranges::find_if(*entries, [&](const std::string& entry) {
        return deniesDeleteToEveryone(entry, everyone);
    });
    if (found == entries->end())
        return false;
    entries->erase(found);
    return files::setDenyEntries(item, *entries).has_value();
}

bool PVMigrateUserToolBox::modifyACLs(const std::vector<std::string>& arguments, const Path& path) {
    const Path item = path.withoutTrailingSlash();
    if (!files::isPresent(item))
        return false;
    // Deny entries are the only access lists here, and they live in an attribute of our own, so
    // the mode-change tool's forms for them ("+a", "-a", "-N") are carried out in place.
    auto entries = files::denyEntries(item).value_or(std::vector<std::string>());
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "-N") {
            entries.clear();
        } else if ((argument == "+a" || argument == "-a") && index + 1 < arguments.size()) {
            const std::string& entry = arguments[++index];
            std::erase(entries, entry);
            if (argument == "+a" && entry.find(" deny ") != std::string::npos)
                entries.push_back(entry);
        } else {
            PVLogging::error("modifyACLs: {} is not understood here", argument);
        }
    }
    if (const Result<void> set = files::setDenyEntries(item, entries); !set)
        PVLogging::error("modifyACLs: {} could not be changed: {}", path, set.error());
    return true;
}

} // namespace portavo
