/*
 * Keeps one folder per owner, in which "Root/" mirrors the system's root and "Files.plist" names
 * what is to be moved out of it. The list marks the state: without it files are merely staged,
 * with it they are handed over. A caller opens a manager, fills its root and then prepares the
 * list. At start-up placeDeferredFiles() reads the lists of all owners, sorts them by sequence,
 * moves the files and takes the lists away. All state but the owner's name is on the disk, so each
 * step is ordered to bear being cut off and repeated.
 */
#include "platform/packages/DeferredInstallManager.h"

#include "platform/base/Format.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/root/SystemRoot.h"

#include <algorithm>
#include <cerrno>

namespace portavo {
namespace {

constexpr std::string_view sequenceKey = "Sequence";
constexpr std::string_view filesKey = "Files";

Path ownersFolder() {
    return platformStatePath("deferred/");
}

Path folderOf(const std::string& owner) {
    return (ownersFolder() / owner).asFolder();
}

Path rootOf(const std::string& owner) {
    return folderOf(owner) / "Root/";
}

Path listOf(const std::string& owner) {
    return folderOf(owner) / "Files.plist";
}

std::vector<std::string> owners() {
    return files::list(ownersFolder()).value_or(std::vector<std::string>());
}

struct HandOver {
    std::int64_t sequence = 0;
    std::string owner;
    std::vector<Path> destinations;
};

// Fails as a whole on the first bad entry, so a damaged list is never carried out in part. A list
// without a sequence counts as 0 and sorts before the numbered ones.
Result<HandOver> readHandOver(const std::string& owner) {
    const Value list = TRY(plist::readDictionary(listOf(owner)));
    HandOver handOver{list[sequenceKey].asInteger().value_or(0), owner, {}};
    for (const Value& entry : list[filesKey].array()) {
        // An entry that is not data gives empty bytes, which leave just the root, and that is
        // refused below.
        const Path destination = (Path("/") / entry.asData().value_or(Data()).bytes).clamped();
        if (destination.isRoot())
            return fail(PlatformError::Malformed, fmt::format("{} is damaged", listOf(owner)));
        handOver.destinations.push_back(destination);
    }
    return handOver;
}

// One more than the highest readable sequence: lists with 3 and 7 give 8, no lists give 1.
// Unreadable lists are passed over.
std::int64_t nextSequence() {
    std::int64_t last = 0;
    for (const std::string& owner : owners()) {
        if (auto handOver = readHandOver(owner))
            last = std::max(last, handOver->sequence);
    }
    return last + 1;
}

/// A missing folder comes to look like its staged twin. It is built aside, so that a kill cannot
/// leave it with the wrong owner.
Result<void> ensureFolder(const Path& folder, const Path& stagingRoot) {
    if (files::isFolder(folder))
        return {};
    if (files::isPresent(folder))
        return fail(Error::posix(ENOTDIR, fmt::format("install into {}", folder)));
    // Parents come first, so the recursion ends at the nearest folder that exists. A staged file's
    // own folders serve as the models for mode and owner.
    TRY(ensureFolder(folder.parent(), stagingRoot));
    const files::Status model = TRY(files::status(stagingRoot / folder));
    files::TemporarySibling replacement(folder);
    TRY(files::createFolder(replacement.path(), model.mode, model.owner));
    return replacement.commit();
}

Result<void> place(const Path& stagingRoot, const Path& destination) {
    const Path staged = stagingRoot / destination;
    if (auto status = files::status(staged); !status) {
        // A staged file that is gone was moved by an earlier run that ended before its list was
        // removed. Taking this as success is what lets a list be repeated.
        const bool isPlacedAlready = status.error().isPosix(ENOENT);
        return isPlacedAlready ? Result<void>() : fail(status.error());
    }
    if (auto existing = files::status(destination); existing && existing->isFolder())
        return fail(Error::posix(EISDIR, fmt::format("replace {}", destination)));
    TRY(ensureFolder(destination.parent(), stagingRoot));

    const auto renamed = files::rename(staged, destination, files::IfExists::Replace);
    // Only EXDEV, where staging and destination are on different file systems, leads on to
    // copying. Success and other errors are final.
    if (renamed || !renamed.error().isPosix(EXDEV))
        return renamed;
    // The copy is made aside and committed in one step, so the destination never shows half a
    // file. The staged file goes last: after a kill before that, the next run copies again.
    files::TemporarySibling replacement(destination);
    TRY(files::copy(staged, replacement.path()));
    TRY(replacement.commit());
    return files::remove(staged);
}

Result<void> withdrawList(const std::string& owner) {
    if (!files::isPresent(listOf(owner)))
        return {};
    TRY(files::remove(listOf(owner)));
    // Without the sync, a power loss could bring the removed list back.
    return files::syncFolder(folderOf(owner));
}

/// The list goes first: were it to outlive some of its files, the rest would still be installed.
Result<void> removeStaging(const std::string& owner) {
    TRY(withdrawList(owner));
    return files::removeIfPresent(folderOf(owner));
}

// One failure does not stop the files after it.
std::vector<Error> carryOut(const HandOver& handOver) {
    std::vector<Error> errors;
    const Path stagingRoot = rootOf(handOver.owner);
    for (const Path& destination : handOver.destinations) {
        if (auto placed = place(stagingRoot, destination); !placed)
            errors.push_back(placed.error());
    }

    // The renames must be on the disk before the list that would repeat them is gone.
    auto closed = files::syncFileSystem(folderOf(handOver.owner));
    // If the sync failed, the list stays and the next start-up repeats it. If some file could not
    // be placed, only the list goes, so that file remains under "Root/" until discard() or another
    // owner's open() removes it.
    if (closed)
        closed = errors.empty() ? removeStaging(handOver.owner) : withdrawList(handOver.owner);
    if (!closed)
        errors.push_back(closed.error());
    return errors;
}

} // namespace

Result<std::shared_ptr<DeferredInstallManager>>
DeferredInstallManager::open(const std::string& owner) {
    // The name is joined into paths that are created and removed, so it must be a single
    // component.
    if (!Path::isComponent(owner))
        return fail(PlatformError::NotAllowed, fmt::format("\"{}\" is no usable name", owner));

    for (const std::string& other : owners()) {
        // A leftover that will not go is in nobody's way.
        if (other != owner && !files::isPresent(listOf(other)))
            std::ignore = removeStaging(other);
    }
    TRY(files::createFolders(folderOf(owner), 0700));
    TRY(files::createFolders(rootOf(owner)));
    return std::shared_ptr<DeferredInstallManager>(new DeferredInstallManager(owner));
}

std::shared_ptr<DeferredInstallManager> DeferredInstallManager::find(const std::string& owner) {
    if (!Path::isComponent(owner) || !files::isFolder(rootOf(owner)))
        return nullptr;
    return std::shared_ptr<DeferredInstallManager>(new DeferredInstallManager(owner));
}

Path DeferredInstallManager::rootPath() const {
    return rootOf(m_owner);
}

Result<void>
DeferredInstallManager::prepareWithDeferredFileList(const std::vector<Path>& destinations) const {
    // As data, because a file's name need not be text.
    Array entries;
    for (const Path& destination : destinations)
        entries.emplace_back(Data{destination.string()});

    Dictionary list;
    // The owner's earlier list still counts here, so handing over again moves the owner behind all
    // others.
    put(list, sequenceKey, nextSequence());
    put(list, filesKey, std::move(entries));
    // The staged files must be on the disk before a list names them, or a power loss could leave a
    // list of files with missing contents.
    TRY(files::syncFileSystem(rootPath()));
    return plist::write(listOf(m_owner), std::move(list), 0600);
}

Result<void> DeferredInstallManager::discard() const {
    return removeStaging(m_owner);
}

std::vector<Error> DeferredInstallManager::placeDeferredFiles() {
    std::vector<Error> errors;
    std::vector<HandOver> handOvers;
    for (const std::string& owner : owners()) {
        // Staged but never handed over, so it is left alone.
        if (!files::isPresent(listOf(owner)))
            continue;
        if (auto handOver = readHandOver(owner)) {
            handOvers.push_back(std::move(*handOver));
        } else {
            errors.push_back(handOver.error());
            // A damaged list is withdrawn so that it is reported once and not at each start-up.
            std::ignore = withdrawList(owner);
        }
    }

    // All lists are read before any is carried out, since the order runs across owners. If
    // sequences 1 and 2 name the same destination, the file of 2 is placed last and stays.
    std::ranges::sort(handOvers, {}, &HandOver::sequence);
    for (const HandOver& handOver : handOvers)
        std::ranges::move(carryOut(handOver), std::back_inserter(errors));
    return errors;
}

} // namespace portavo
