/*
 * Writes the entries of a copy below one destination, relative to open folder descriptors rather
 * than by whole paths. State::write sends each entry to the method for its kind, and each method
 * asks placeOf for the parent folder and name. `folders` is the stack of folders entered and not
 * yet left, outermost first; a folder gets its metadata only when release drops its last count. A
 * failed entry is reported and the copy goes on, but an error that ends the copy is returned or
 * kept in `fatalError`. The `reporting` mutex guards that error, the failed paths and the
 * callbacks, since other threads report too.
 */
#include "networking/actions/PVNEntryWriter.h"

#include "networking/actions/PVNEntryWriter_State.h"
#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace portavo {
namespace {

/// Errors after which no further entry could be written either.
bool endsTheCopy(const Error& error) {
    for (int number : {ENOSPC, EDQUOT, EIO, EROFS})
        if (error.isPosix(number))
            return true;
    return false;
}

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and placeOf puts each of them to
// Path::isComponent.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        components.push_back(path.substr(start, end - start));
        if (end == std::string::npos)
            return components;
        start = end + 1;
    }
}

} // namespace

Error PVNEntryWriter::State::refused(std::string_view why, const std::string& path) {
    return Error(PlatformError::NotAllowed, fmt::format("{}: {}", why, path));
}

// Both groups of threads go here, while the members that their work uses still exist. `aborting`
// is set before the fetches are cancelled, so that work coming back from a cancelled fetch can
// already see it.
PVNEntryWriter::State::~State() {
    writers.reset();
    if (fetchers) {
        aborting = true;
        if (callbacks.cancelFetches)
            callbacks.cancelFetches();
        fetchers.reset();
    }
}

// Waits without holding `reporting`, because work under way takes that mutex to report; waiting
// with it held would deadlock.
Result<void> PVNEntryWriter::State::barrier() {
    if (writers)
        writers->waitForAll();
    if (fetchers)
        fetchers->waitForAll();
    std::lock_guard lock(reporting);
    if (fatalError)
        return fail(*fatalError);
    return {};
}

// The first error wins; later ones are dropped here.
void PVNEntryWriter::State::keepFatal(const Result<void>& outcome) {
    if (outcome)
        return;
    std::lock_guard lock(reporting);
    if (!fatalError)
        fatalError = outcome.error();
}

Result<void> PVNEntryWriter::State::fatalSoFar() {
    std::lock_guard lock(reporting);
    if (fatalError)
        return fail(*fatalError);
    return {};
}

void PVNEntryWriter::State::failed(const std::string& path, const Error& error) {
    std::lock_guard lock(reporting);
    failedPaths.push_back(path);
    if (callbacks.onFailure)
        callbacks.onFailure(path, error);
}

// Finds the descriptor of the parent folder and the name below it. The empty path is the copied
// item itself, which lies in `topParent`. Any other path needs the top folder open at the bottom
// of the stack, which is not so when the copied item is a file.
Result<PVNEntryWriter::Spot> PVNEntryWriter::State::placeOf(const std::string& path) {
    if (path.empty())
        return Spot{topParent.get(), topName, {}};
    std::vector<std::string> components = componentsOf(path);
    for (const std::string& component : components)
        if (!Path::isComponent(component))
            return fail(refused("An entry that leaves the destination", path));
    if (folders.empty() || !folders.front()->path.empty())
        return fail(refused("An entry below an item that is no folder", path));

    std::string name = std::move(components.back());
    components.pop_back();
    // For "a/b/c" the name takes one byte and the slash another, which leaves "a/b". For "c" the
    // parent is empty, the path of the top folder.
    const std::string parent =
        path.size() > name.size() ? path.substr(0, path.size() - name.size() - 1) : std::string();
    // In the walk's order the parent is usually the innermost open folder. Its descriptor is only
    // borrowed, so the Spot must not outlive that folder's stay on the stack.
    if (folders.back()->path == parent)
        return Spot{folders.back()->descriptor.get(), std::move(name), {}};

    FileDescriptor folder;
    int current = folders.front()->descriptor.get();
    // Each step opens one component relative to the folder before it, whose descriptor is closed
    // only once the next is open. The last one moves into the Spot, which keeps it open for the
    // caller.
    for (const std::string& component : components) {
        auto next = files::openFolderAt(current, component);
        if (!next) {
            if (next.error().isPosix(ELOOP) || next.error().isPosix(ENOTDIR))
                return fail(refused("An entry through a link or a file", path));
            return fail(next.error());
        }
        folder = std::move(*next);
        current = folder.get();
    }
    return Spot{current, std::move(name), std::move(folder)};
}

// Nothing under the name counts as success. A folder is refused rather than removed, as it may
// hold items that the copy does not know.
Result<void> PVNEntryWriter::State::clearForItem(const Spot& spot) {
    auto existing = files::statusAt(spot.folder, spot.name);
    if (!existing)
        return existing.error().isPosix(ENOENT) ? Result<void>() : fail(existing.error());
    if (existing->isFolder())
        return fail(refused("A folder is in the way of", spot.name));
    return files::check(::unlinkat(spot.folder, spot.name.c_str(), 0), "remove", Path(spot.name));
}

files::Owner PVNEntryWriter::State::ownerOf(const PVNCopyEntry& entry) {
    std::lock_guard lock(reporting);
    return callbacks.translateOwner ? callbacks.translateOwner(entry.owner, entry.mode)
                                    : entry.owner;
}

// The order matters: on Linux a change of owner can clear the set-id bits and drop file
// capabilities, so attributes and mode follow it. A failing step does not stop the later ones, and
// the first error, other than that of an attribute, is returned.
Result<void> PVNEntryWriter::State::adoptMetadata(const files::Node& node,
                                                  const PVNCopyEntry& entry) {
    Result<void> outcome = node.setOwner(ownerOf(entry));
    for (const auto& [name, value] : entry.attributes) {
        // A file system that does not know an attribute, or a link that cannot hold it,
        // leaves it out, as a local copy does.
        (void)node.setAttribute(name, value);
    }
    // Linux gives a link no mode of its own to set. For other items, 04755 becomes 0755 when the
    // owner could not be set.
    if (entry.type != files::Type::Link) {
        // Set-id bits go only to an item that has the owner they were meant for.
        const unsigned mode = outcome ? entry.mode : entry.mode & ~unsigned{S_ISUID | S_ISGID};
        if (auto changed = node.setMode(mode); !changed && outcome)
            outcome = changed;
    }
    if (auto times = node.setTimes(entry.accessed, entry.modified); !times && outcome)
        outcome = times;
    return outcome;
}

// Reports the status read back from the disk; if that fails, one that has only the type.
// closeFolder passes an empty name to mean the descriptor itself.
void PVNEntryWriter::State::finished(const std::string& path, files::Type type, std::uint64_t size,
                                     int folder, const std::string& name) {
    files::Status status;
    status.type = type;
    if (auto written = files::statusAt(folder, name))
        status = *written;
    std::lock_guard lock(reporting);
    if (callbacks.onFinished)
        callbacks.onFinished(path, status, size);
}

// Success here means that the copy can go on, not that the entry was written.
Result<void> PVNEntryWriter::State::entryFailed(const std::string& path, const Error& error) {
    failed(path, error);
    if (endsTheCopy(error))
        return fail(error);
    return {};
}

// Takes back one count, and closes the folder if it was the last. A closed folder then gives back
// the count it held on its parent, so the loop climbs. If a parent stands at 2 for a child still
// in use, leaving it only brings it to 1; closing the child later brings it to 0 and closes it
// too. There is no result to return, so callers look at fatalSoFar.
void PVNEntryWriter::State::release(std::shared_ptr<OpenFolder> folder) {
    while (folder && folder->outstanding.fetch_sub(1) == 1) {
        keepFatal(closeFolder(*folder));
        folder->descriptor.reset();
        folder = std::move(folder->parent);
    }
}

Result<void> PVNEntryWriter::State::enterFolder(const PVNCopyEntry& entry) {
    Spot spot = TRY(placeOf(entry.path));
    // Private to the writer until closeFolder sets the real mode. An existing folder is kept and
    // merged with; another kind of item is replaced.
    if (::mkdirat(spot.folder, spot.name.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return files::lastError("make the folder", Path(entry.path));
        auto existing = TRY(files::statusAt(spot.folder, spot.name));
        if (!existing.isFolder()) {
            TRY(clearForItem(spot));
            TRY(files::check(::mkdirat(spot.folder, spot.name.c_str(), 0700), "make the folder",
                             Path(entry.path)));
        }
    }
    auto folder = std::make_shared<OpenFolder>();
    folder->path = entry.path;
    folder->descriptor = TRY(files::openFolderAt(spot.folder, spot.name));
    folder->entry = entry;
    if (!folders.empty()) {
        // The count keeps the parent from getting its metadata, its modification time above all,
        // before this folder is closed.
        folder->parent = folders.back();
        ++folder->parent->outstanding;
    }
    folders.push_back(std::move(folder));
    return {};
}

void PVNEntryWriter::State::leaveFolder(const PVNCopyEntry& leave) {
    const auto match = std::find_if(
        folders.rbegin(), folders.rend(),
        [&](const std::shared_ptr<OpenFolder>& open) { return open->path == leave.path; });
    // The folder's first entry may have failed. Returning before anything is popped keeps the
    // other folders open.
    if (match == folders.rend())
        return;
    // Folders that the source never left are closed with this one.
    while (true) {
        std::shared_ptr<OpenFolder> folder = std::move(folders.back());
        folders.pop_back();
        const bool isTheOne = folder->path == leave.path;
        // Set before the release, which may close the folder at once and read it.
        if (isTheOne)
            folder->sourceError = leave.error;
        release(std::move(folder));
        if (isTheOne)
            return;
    }
}

Result<void> PVNEntryWriter::State::closeFolder(OpenFolder& folder) {
    // Metadata is applied even when the source reported an error for the folder, but that error is
    // the one reported.
    auto metadata = adoptMetadata(files::Node{folder.descriptor.get(), {}}, folder.entry);
    if (folder.sourceError)
        return entryFailed(folder.path, Error(PlatformError::Failed, *folder.sourceError));
    if (!metadata)
        return entryFailed(folder.path, metadata.error());
    finished(folder.path, files::Type::Folder, 0, folder.descriptor.get(), {});
    return {};
}

Result<void> PVNEntryWriter::State::makeOther(const PVNCopyEntry& entry) {
    Spot spot = TRY(placeOf(entry.path));
    if (entry.hardLinkTo) {
        // The earlier name goes through the same checks as the entry's own path, so a link cannot
        // be made to a file outside the destination.
        Spot existing = TRY(placeOf(*entry.hardLinkTo));
        TRY(clearForItem(spot));
        TRY(files::check(
            ::linkat(existing.folder, existing.name.c_str(), spot.folder, spot.name.c_str(), 0),
            "link", Path(entry.path)));
        // Its data and metadata came with the first name.
        finished(entry.path, entry.type, 0, spot.folder, spot.name);
        return {};
    }
    TRY(clearForItem(spot));
    switch (entry.type) {
    case files::Type::Link:
        // The target is stored as it came. It may point anywhere, since placeOf refuses to go
        // through a link.
        TRY(files::check(::symlinkat(entry.linkTarget->c_str(), spot.folder, spot.name.c_str()),
                         "make the link", Path(entry.path)));
        break;
    case files::Type::Pipe:
        TRY(files::check(::mkfifoat(spot.folder, spot.name.c_str(), 0600), "make the pipe",
                         Path(entry.path)));
        break;
    case files::Type::Device:
        TRY(files::check(::mknodat(spot.folder, spot.name.c_str(),
                                   (entry.isBlockDevice ? S_IFBLK : S_IFCHR) | 0600,
                                   static_cast<dev_t>(entry.device)),
                         "make the device", Path(entry.path)));
        break;
    default:
        return fail(refused("An item of a kind that is not copied over the network", entry.path));
    }
    TRY(adoptMetadata(files::Node{spot.folder, spot.name}, entry));
    finished(entry.path, entry.type, entry.size, spot.folder, spot.name);
    return {};
}

Result<void> PVNEntryWriter::State::write(PVNCopyEntry entry) {
    if (pending)
        TRY(abandonPending("The source sent no more of the file"));
    const bool isSmallFile = entry.type == files::Type::File && !entry.hardLinkTo &&
                             entry.contents && !entry.leave && !entry.error;
    if (isSmallFile) {
        // Kept apart because the entry is moved away before a failure can be reported.
        std::string path = entry.path;
        if (auto queued = writeSmallFile(std::move(entry)); !queued)
            return entryFailed(path, queued.error());
        return {};
    }
    TRY(fatalSoFar());
    // Tested before `error`, because the error of a second entry belongs to the open folder and
    // must still close it. Closing may end the copy, hence the second look at fatalSoFar.
    if (entry.leave) {
        leaveFolder(entry);
        return fatalSoFar();
    }
    if (entry.error)
        return entryFailed(entry.path, Error(PlatformError::Failed, *entry.error));
    // Another name of a file must wait for that file, which may be under way.
    if (entry.hardLinkTo)
        TRY(barrier());

    Result<void> outcome;
    if (entry.ranged) {
        std::string path = entry.path;
        if (auto queued = writeRangedFile(std::move(entry)); !queued)
            return entryFailed(path, queued.error());
        return {};
    }
    if (entry.type == files::Type::Folder && !entry.hardLinkTo)
        outcome = enterFolder(entry);
    else if (entry.type == files::Type::File && !entry.hardLinkTo)
        outcome = makeFile(entry);
    else
        outcome = makeOther(entry);
    if (!outcome)
        return entryFailed(entry.path, outcome.error());
    return {};
}

PVNEntryWriter::PVNEntryWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
PVNEntryWriter::PVNEntryWriter(PVNEntryWriter&&) noexcept = default;
PVNEntryWriter& PVNEntryWriter::operator=(PVNEntryWriter&&) noexcept = default;
// Defined here, where State is a complete type, as the unique_ptr needs to destroy it.
PVNEntryWriter::~PVNEntryWriter() = default;

Result<PVNEntryWriter> PVNEntryWriter::create(const Path& destination, Callbacks callbacks) {
    files::Place place =
        TRY(files::locate(destination.withoutTrailingSlash(), files::Intent::Write));
    // Such a place has no name in a parent folder under which the item could be made or replaced.
    if (place.name.empty() || place.name == ".")
        return fail(State::refused("A copy onto the top of a volume", destination.string()));
    auto state = std::make_unique<State>();
    state->callbacks = std::move(callbacks);
    state->destination = destination.string();
    state->topParent = std::move(place.folder);
    state->topName = std::move(place.name);
    state->writeback.emplace(state->topParent.get());
    return PVNEntryWriter(std::move(state));
}

Result<void> PVNEntryWriter::write(PVNCopyEntry entry) {
    return m_state->write(std::move(entry));
}

Result<void> PVNEntryWriter::writeData(std::uint64_t offset, std::string_view bytes) {
    return m_state->writeData(offset, bytes);
}

// Goes past entryFailed, so even an error such as ENOSPC does not end the copy here.
void PVNEntryWriter::refuse(const std::string& path, const Error& error) {
    m_state->failed(path, error);
}

Result<bool> PVNEntryWriter::waitForOldestRangedFile(std::chrono::milliseconds limit) {
    // Without fetchers no ranged file is under way, and the answer is false. An error that ended
    // the copy takes precedence over either answer.
    const bool wasUnderWay = m_state->fetchers && m_state->fetchers->waitForOldest(limit);
    TRY(m_state->fatalSoFar());
    return wasUnderWay;
}

// Files come first, because they hold up the metadata of their folders. The stack is then emptied
// from the innermost folder outwards, and stops at the first error that ends the copy.
Result<void> PVNEntryWriter::finish() {
    TRY(m_state->barrier());
    if (m_state->pending)
        TRY(m_state->abandonPending("The copy ended inside the file"));
    // Nothing is under way any more, so each folder is written as it is let go.
    while (!m_state->folders.empty()) {
        std::shared_ptr<OpenFolder> folder = std::move(m_state->folders.back());
        m_state->folders.pop_back();
        m_state->release(std::move(folder));
        TRY(m_state->fatalSoFar());
    }
    return {};
}

// Waits for all work first, since other threads may still add paths. The reference shows the live
// list, which grows if more entries fail later.
const std::vector<std::string>& PVNEntryWriter::failedPaths() const {
    (void)m_state->barrier();
    return m_state->failedPaths;
}

} // namespace portavo
