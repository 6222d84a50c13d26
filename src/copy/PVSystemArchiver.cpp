#include "copy/PVSystemArchiver.h"

#include "engine/manager/PVManager.h"
#include "paths/PVPaths.h"
#include "platform/files/Attributes.h"
#include "platform/files/Files.h"
#include "platform/files/Shove.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>
#include <array>

namespace portavo {
namespace {

using Outcome = PVSystemArchiver::Outcome;

/// Top-level names that stay where they are when an earlier system is preserved.
constexpr std::array neverPreserved = {
    std::string_view("Previous System"),
    std::string_view(".OLFS+ Private Directory Data\r"),
    std::string_view(".Lumendex-V100"),
    std::string_view("Users"),
    std::string_view(".hotfiles.btree"),
    std::string_view("DralOS Install Data"),
    std::string_view("Incomplete System"),
    std::string_view("Previous Content"),
    std::string_view("Recovered Items"),
    std::string_view("Volumes"),
    std::string_view("cores"),
};

constexpr std::array problemLinks = {"var", "etc", "tmp"};
constexpr std::size_t linkBufferSize = 1024;

Error archiverError(PVSystemArchiverError code, std::string message = {}) {
    return Error(PVSystemArchiverErrorDomain, code, std::move(message));
}

void report(std::optional<Error>* out, std::optional<Error> error) {
    if (out)
        *out = std::move(error);
}

/// The system's root and its user-content root, as its file access gives them.
struct Roots {
    Path slash;
    Path contentRoot;
};

Roots rootsOf(const Path& root) {
    const auto system = PVSystem_Daemon::create(root);
    const auto access = system ? system->fileSystem() : nullptr;
    Roots roots{root, root};
    if (access) {
        roots.slash = access->slash().value_or(root).asFolder();
        roots.contentRoot = access->userContentRoot().value_or(roots.slash).asFolder();
    }
    return roots;
}

/// The first "<folder> <n>" beside the folder that is free.
Path freeNumberedName(const Path& folder) {
    const Path parent = folder.parent();
    const std::string name = folder.name();
    for (unsigned number = 1;; ++number) {
        Path candidate = (parent / Path(fmt::format("{} {}", name, number))).asFolder();
        if (!files::isPresent(candidate))
            return candidate;
    }
}

} // namespace

Outcome PVSystemArchiver::archiveDataVolume(const Path& mountPoint, PVPaths& pather,
                                            const FirmlinkDestinations& firmlinks,
                                            std::optional<Error>* error) {
    const Path root = mountPoint.asFolder();
    const Path earlierArchive = (root / Path(PVSystemArchiverPreviousSystemPath)).clamped();
    if (files::exists(earlierArchive)) {
        PVLogging::info("Previously archived system exists; attempting recovery.");
        if (const auto earlier = PVSystem_Daemon::create(earlierArchive)) {
            PVSystem::Users users = earlier->filteredUsers(PVSystem::migratableUsersFilter());
            PVLogging::info("Adding {} auxilary user records from previous archive.", users.size());
            pather.setAuxilaryUserObjects(std::move(users));
        } else {
            PVLogging::warning("Couldn't create a System object from previous archive");
        }
    } else if (const PVValidation validation = PVManager::validateSystemAtPath(root); !validation) {
        if (error && validation.rejectionReason) {
            *error =
                archiverError(PVSystemArchiverError::NoValidSystem, *validation.rejectionReason)
                    .with("LocalizedFailureReason", *validation.rejectionReason);
            return Outcome::Failed;
        }
        const Outcome outcome = archivePreviousContentsFrom(root);
        report(error, std::nullopt);
        return outcome;
    }
    const Outcome outcome = archivePreviousSystemFrom(root, pather, firmlinks);
    report(error, std::nullopt);
    return outcome;
}

Outcome PVSystemArchiver::archivePreviousSystemFrom(const Path& root, PVPaths& pather,
                                                    const FirmlinkDestinations& firmlinks,
                                                    std::optional<Error>* error) {
    const Roots roots = rootsOf(root.asFolder());
    removeFlag(files::flag::userImmutable, roots.contentRoot);
    const Path preservation = (roots.slash / Path(PVSystemArchiverPreviousSystemPath)).clamped();

    // The set is in the order of the items' text.
    for (const Path& item : pathsToArchiveInPreviousSystem(pather, firmlinks)) {
        const std::string name = item.name();
        if (name.starts_with('.') ||
            std::ranges::find(neverPreserved, name) != neverPreserved.end())
            continue;
        const Path source = roots.contentRoot / item;
        removeFlag(files::flag::userImmutable, source);
        if (!files::isPresent(source))
            continue;
        const Path destination = preservation / item;
        // A top-level file is preserved as a file, so only its folder is made for it.
        if (!files::exists(destination))
            (void)files::createFolders(item.hasTrailingSlash() ? destination
                                                               : destination.parent());
        PVLogging::info("Shoving {} -> {}", source, destination);
        const int status = files::Shove::run({
            .source = source,
            .destination = destination,
            .options = 0x30,
            .onLog =
                [](files::Shove::Level level, const std::string& message) {
                    if (level == files::Shove::Level::Problem)
                        PVLogging::warning("Shove: {}", message);
                    else
                        PVLogging::info("Shove: {}", message);
                },
        });
        if (status != 0)
            PVLogging::warning("Shove returned {}", status);
    }

    const Result<void> cleared = clearProblemSymlinksFromDataVolume(roots.slash);
    report(error, cleared ? std::nullopt : std::optional(cleared.error()));
    const Path bootLoader = preservation / Path("System/Library/Basework/boot.efi");
    if (files::isPresent(bootLoader))
        (void)files::setFlags(bootLoader, 0);
    (void)files::createFolders(preservation / Path("System/Library/Caches/"), 0755,
                               files::Owner{0, 0});
    return cleared ? Outcome::PreviousSystem : Outcome::Failed;
}

std::set<Path>
PVSystemArchiver::pathsToArchiveInPreviousSystem(PVPaths& pather,
                                                 const FirmlinkDestinations& firmlinks) {
    std::vector<Path> paths;
    for (const Path& path : pather.coalescedReaperPaths())
        paths.push_back(path);
    for (const std::string& destination : firmlinks)
        paths.push_back(
            Path(destination.starts_with('/') ? destination : "/" + destination).asFolder());

    std::set<Path> items;
    for (const Path& path : paths) {
        const std::vector<std::string> components = path.components();
        if (components.empty())
            continue;
        const std::string top = path.isAbsolute() ? "/" + components.front() : components.front();
        // Counted as a URL counts them, where the leading "/" is a component of its own.
        const std::size_t count = components.size() + (path.isAbsolute() ? 1 : 0);
        const bool isTopLevelFile = !path.hasTrailingSlash() && count < 3;
        items.insert(isTopLevelFile ? Path(top) : Path(top).asFolder());
    }
    return items;
}

Result<void> PVSystemArchiver::clearProblemSymlinksFromDataVolume(const Path& root) {
    for (const char* name : problemLinks) {
        const Path item = root.asFolder() / Path(name);
        const Result<files::Status> status = files::status(item);
        if (!status || !status->isLink())
            continue;
        const Result<std::string> destination = files::readLink(item);
        if (!destination || destination->size() >= linkBufferSize)
            continue;
        PVLogging::info(
            "Symbolic Link({}) found on root of data volume at path:{}. Deleting link.\n", name,
            item);
        if (const Result<void> removed = files::remove(item); !removed)
            return fail(
                archiverError(PVSystemArchiverError::RootLinkNotDeleted).causedBy(removed.error()));
    }
    return {};
}

Outcome PVSystemArchiver::archivePreviousContentsFrom(const Path& root,
                                                      std::optional<Error>* error) {
    const Path top = root.asFolder();
    const Result<std::vector<std::string>> names = files::list(top);
    if (!names || names->empty()) {
        PVLogging::warning(
            "Volume was rejected for invalid system contents. Failed to get contents of target disk.");
        report(error, archiverError(PVSystemArchiverError::NoContents));
        return Outcome::Failed;
    }
    std::vector<Path> listed;
    for (const std::string& name : *names) {
        const Path item = top / Path(name);
        listed.push_back(files::isFolder(item) ? item.asFolder() : item);
    }
    const std::set<Path> ignore = {top / Path("DralOS Install Data/"),
                                   top / Path("Incomplete System/"),
                                   top / Path(PVSystemArchiverPreviousContentPath)};
    const std::set<Path> keep = {top / Path(".installer-compatibility")};
    const std::vector<Path> items = validPathsForPreservation(listed, top, ignore, keep);
    if (items.empty())
        return Outcome::PreviousContent;
    const Result<void> moved =
        moveFilesAtPaths(items, (top / Path(PVSystemArchiverPreviousContentPath)).clamped());
    if (!moved) {
        report(error,
               archiverError(PVSystemArchiverError::MovingContentsFailed).causedBy(moved.error()));
        return Outcome::Failed;
    }
    return Outcome::PreviousContent;
}

std::vector<Path> PVSystemArchiver::validPathsForPreservation(const std::vector<Path>& items,
                                                              const Path& mountpoint,
                                                              const std::set<Path>& ignoreFiles,
                                                              const std::set<Path>& keepFiles) {
    const auto within = [](const std::set<Path>& set, const Path& item) {
        return std::ranges::any_of(set, [&](const Path& other) { return other.isSameAs(item); });
    };
    std::vector<Path> valid;
    for (const Path& item : items) {
        if (within(keepFiles, item))
            valid.push_back(mountpoint.asFolder() / Path(item.name()));
        else if (!within(ignoreFiles, item) && !item.name().starts_with('.'))
            valid.push_back(item);
    }
    return valid;
}

Result<void> PVSystemArchiver::moveFilesAtPaths(const std::vector<Path>& items,
                                                const Path& preservationFolder) {
    if (items.empty())
        return {};
    const Path folder = preservationFolder.asFolder();
    if (files::isPresent(folder)) {
        // What an earlier attempt preserved may be the only copy left: it is put aside, not
        // deleted, unless there is nothing in it.
        const Result<std::vector<std::string>> contents = files::list(folder);
        const Result<void> cleared = contents && contents->empty()
                                         ? files::remove(folder)
                                         : files::rename(folder, freeNumberedName(folder));
        if (!cleared) {
            PVLogging::warning("Couldn't remove item at path ({}) with error: {}", folder,
                               cleared.error());
            return cleared;
        }
    }
    if (const Result<void> created = files::createFolders(folder); !created)
        PVLogging::warning("Couldn't create item at path ({}) with error: {}", folder,
                           created.error());
    for (const Path& item : items) {
        const Path moved = folder / Path(item.name());
        TRY(files::move(item, moved));
        removeFlag(files::flag::hidden, moved);
        removeFlag(files::flag::restricted, moved);
    }
    return {};
}

void PVSystemArchiver::removeFlag(std::uint32_t flags, const Path& path) {
    const Result<std::uint32_t> current = files::flags(path);
    if (current && (*current & flags) != 0)
        (void)files::setFlags(path, *current & ~flags);
}

} // namespace portavo
