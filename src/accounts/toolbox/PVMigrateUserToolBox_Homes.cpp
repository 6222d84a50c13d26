#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVGroup.h"
#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "engine/PVMigrationRequest.h"
#include "engine/manager/PVManager.h"
#include "platform/base/Text.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

namespace portavo {
namespace {

// What a resumed run must know of the replaced homes lies in the user data step's resume record,
// by the replaced account's name, since the merged records no longer tell.
constexpr std::string_view userDataStep = "PVMigrateUserDataStep";
constexpr std::string_view replacedHomesKey = "replacedHomes";
constexpr std::string_view homeKey = "home";
constexpr std::string_view preserveKey = "preserve";
constexpr std::string_view archiveKey = "archive";
constexpr std::string_view doneKey = "done";
constexpr std::string_view leftInPlaceKey = "leftInPlace";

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

Dictionary replacedHomes(const PVMigrationRequest& request) {
    return lookUp(request.progressForStep(userDataStep), replacedHomesKey).dictionary();
}

void updateReplacedHome(PVMigrationRequest& request, const std::string& name,
                        const std::function<void(Dictionary&)>& edit) {
    request.updateProgress(userDataStep, [&](Dictionary& record) {
        Dictionary homes = lookUp(record, replacedHomesKey).dictionary();
        Dictionary home = lookUp(homes, name).dictionary();
        edit(home);
        put(homes, name, std::move(home));
        put(record, replacedHomesKey, std::move(homes));
    });
}

/// What must be on the disk before the file system is changed for it.
void saveNow() {
    PVManager::sharedManager().waitForRequestQueue();
}

/// Folders whose loss would take more than one account's home with them.
std::optional<std::string> reasonToLeave(const Path& home, const Path& root,
                                         const PVMigrateUserToolBox::Users& replaced,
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
        if (!user || !migratable(*user))
            continue;
        const bool isReplaced = std::ranges::any_of(
            replaced, [&](const auto& other) { return other && other->name() == user->name(); });
        if (isReplaced)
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
    const Path base = first.withoutTrailingSlash();
    if (!files::isPresent(base))
        return base;
    for (int number = 1; number < archiveAttempts; ++number) {
        const Path numbered(fmt::format("{} {}", base.string(), number));
        if (!files::isPresent(numbered))
            return numbered;
    }
    return std::nullopt;
}

bool createArchiveFolder(const Path& folder, std::uint32_t adminGID) {
    if (!files::createFolders(folder, archiveFolderMode) ||
        !files::setMode(folder, archiveFolderMode) || !files::setOwner(folder, {0, adminGID}))
        return false;
    const Path marker = folder / localizedMarker;
    if (files::write(marker, "", markerMode))
        (void)files::setOwner(marker, {0, adminGID});
    return true;
}

/// True once the home is archived, here or by an earlier run.
bool archiveHome(const PVUser& user, const Path& home, const Path& firstArchivePath,
                 PVMigrationRequest& request) {
    const std::string name = user.name();
    const Dictionary saved = lookUp(replacedHomes(request), name).dictionary();
    if (const auto archive = lookUp(saved, archiveKey).asString()) {
        // Moved by a run that was cut short before it had finished.
        if (!files::isPresent(home) && files::isPresent(Path(*archive))) {
            disownArchivedHome(Path(*archive).asFolder(), user.uid(), user.gid());
            return true;
        }
    }
    for (int attempt = 0; attempt < archiveAttempts; ++attempt) {
        const auto archive = firstFreeArchivePath(firstArchivePath);
        if (!archive)
            break;
        PVLogging::info("Archiving existing home for ({}) from {} to {}!", name, home, *archive);
        updateReplacedHome(request, name,
                           [&](Dictionary& entry) { put(entry, archiveKey, archive->string()); });
        saveNow();
        const Result<void> moved =
            files::rename(home.withoutTrailingSlash(), *archive, files::IfExists::Fail);
        if (moved) {
            disownArchivedHome(archive->asFolder(), user.uid(), user.gid());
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

void PVMigrateUserToolBox::rememberReplacedAccounts(const Users& users,
                                                    PVMigrationRequest& request) {
    const Dictionary known = replacedHomes(request);
    for (const auto& user : users) {
        const auto* local = dynamic_cast<const PVDralUser_Daemon*>(user.get());
        if (!local || lookUp(known, user->name()).dictionary().size() > 0)
            continue;
        const auto home = local->currentAbsolutePathToHomeDir();
        updateReplacedHome(request, user->name(), [&](Dictionary& entry) {
            if (home)
                put(entry, homeKey, home->string());
            put(entry, preserveKey, user->shouldPreserveConflictedHomeDirectory());
        });
    }
}

bool PVMigrateUserToolBox::deleteConflictingUsers(const Users& users, PVSystem_Daemon& system,
                                                  PVMigrationRequest& request) {
    if (users.empty())
        return true;
    const Path root = system.path().value_or(Path("/")).asFolder();
    const Path archiveFolder = root / "Users/Deleted Users/";
    const bool anyPreserved = std::ranges::any_of(users, [](const auto& user) {
        return user && user->shouldPreserveConflictedHomeDirectory();
    });
    bool useFallback = false;
    if (anyPreserved && !files::isFolder(archiveFolder) &&
        !createArchiveFolder(archiveFolder, gidOfGroup(&system, "admin", 80))) {
        PVLogging::error("Could not create Deleted Users directory!");
        useFallback = true;
    }

    bool allGone = true;
    const Dictionary remembered = replacedHomes(request);
    for (const auto& user : users) {
        if (!user)
            continue;
        const std::string name = user->name();
        const Dictionary saved = lookUp(remembered, name).dictionary();
        if (lookUp(saved, doneKey).asBool().value_or(false))
            continue;
        // The record may already be the incoming user's, so the home is the one noted before.
        std::optional<Path> home;
        if (const auto noted = lookUp(saved, homeKey).asString())
            home = Path(*noted);
        else if (const auto* local = dynamic_cast<const PVDralUser_Daemon*>(user.get()))
            home = local->currentAbsolutePathToHomeDir();
        if (!home)
            continue;
        const bool preserve = user->shouldPreserveConflictedHomeDirectory();
        const bool alreadyArchived = preserve && lookUp(saved, archiveKey).asString() &&
                                     !files::isPresent(home->withoutTrailingSlash());
        if (!alreadyArchived) {
            if (const auto reason = reasonToLeave(*home, root, users, system)) {
                PVLogging::error("Leaving the home {} of {} in place: {}", *home, name, *reason);
                updateReplacedHome(request, name,
                                   [](Dictionary& entry) { put(entry, leftInPlaceKey, true); });
                allGone = false;
                continue;
            }
        }

        bool gone = false;
        if (!preserve) {
            if (files::isPresent(home->withoutTrailingSlash())) {
                if (removeDenyDeleteACLFromPath(*home))
                    PVLogging::info("Cleared deny-delete ACL from: \"{}\" prior to deletion.",
                                    *home);
                else
                    PVLogging::error("Unable to clear deny-delete ACL from: {}", *home);
            }
            if (const Result<void> removed = files::removeIfPresent(home->withoutTrailingSlash());
                removed)
                gone = true;
            else
                PVLogging::error("Unable to delete existing home directory: {}", *home);
        } else {
            const Path first = useFallback ? Path(home->withoutTrailingSlash().string() + ".old")
                                           : archiveFolder / Path(name).clamped();
            gone = archiveHome(*user, *home, first, request);
            if (!gone)
                updateReplacedHome(request, name,
                                   [](Dictionary& entry) { put(entry, leftInPlaceKey, true); });
        }
        if (gone)
            updateReplacedHome(request, name, [](Dictionary& entry) { put(entry, doneKey, true); });
        allGone = allGone && gone;
    }
    saveNow();
    return allGone;
}

bool PVMigrateUserToolBox::homeWasLeftInPlace(const Path& home, const PVMigrationRequest& request) {
    for (const auto& [name, value] : replacedHomes(request)) {
        const Dictionary& entry = value.dictionary();
        const auto path = lookUp(entry, homeKey).asString();
        if (path && lookUp(entry, leftInPlaceKey).asBool().value_or(false) &&
            Path(*path).asFolder().isSameAs(home.asFolder()))
            return true;
    }
    return false;
}

// The layout of a home

void PVMigrateUserToolBox::applyUserTemplateToDirectory(const Path& home, std::string_view userName,
                                                        std::uint32_t uid) {
    const bool isRoot = uid == 0;
    const auto target = currentTarget();
    const std::uint32_t gid =
        isRoot ? wheelGID : gidOfGroup(target.get(), "staff", staffFallbackGID);
    const files::Owner owner{.user = uid, .group = gid};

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
