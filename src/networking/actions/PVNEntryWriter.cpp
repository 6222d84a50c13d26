#include "networking/actions/PVNEntryWriter.h"

#include "networking/PVNNetworkLog.h"
#include "networking/actions/PVNAction.h"
#include "platform/files/Metadata.h"
#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace portavo {
namespace {

/// Errors after which no further entry could be written either.
bool endsTheCopy(const Error& error) {
    for (int number : {ENOSPC, EDQUOT, EIO, EROFS})
        if (error.isPosix(number))
            return true;
    return false;
}

Error refused(std::string_view why, const std::string& path) {
    return Error(PlatformError::NotAllowed, fmt::format("{}: {}", why, path));
}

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

/// The item's place: its folder, open, and its name there.
struct Spot {
    int folder = -1;
    std::string name;
    /// Keeps the folder open when it is none of the writer's own.
    FileDescriptor owned;
};

/// A folder of the copy, from its first entry until it has its metadata. That waits for its
/// contents: the files that are written into it on other threads and the folders inside it.
struct OpenFolder {
    std::string path;
    FileDescriptor descriptor;
    PVNCopyEntry entry;
    /// Waits for this one.
    std::shared_ptr<OpenFolder> parent;
    /// One for the source's leaving it, one for each file under way in it and each folder in it
    /// that is not complete.
    std::atomic<std::size_t> outstanding = 1;
    /// What the source said on leaving it.
    std::optional<std::string> sourceError;
};

/// Writes small files on a few threads, while the receiver goes on with the next entries. A
/// file's folder stays open until the file is done, as the file holds on to it.
class FileWriters {
public:
    using Task = std::function<void()>;

    ~FileWriters() {
        waitForAll();
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void add(Task task) {
        std::unique_lock lock(m_lock);
        if (m_threads.size() < threadCount)
            m_threads.emplace_back([this] { work(); });
        // Holds the receiver back, so that what waits to be written stays small; it goes on
        // once half the queue is done rather than waking for every file.
        if (m_outstanding >= queueLimit)
            m_room.wait(lock, [&] { return m_outstanding <= queueLimit / 2; });
        ++m_outstanding;
        m_tasks.push_back(std::move(task));
        m_work.notify_one();
    }

    void waitForAll() {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_outstanding == 0; });
    }

private:
    static constexpr std::size_t threadCount = 4;
    static constexpr std::size_t queueLimit = 256;

    void work() {
        std::unique_lock lock(m_lock);
        while (true) {
            m_work.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            --m_outstanding;
            if (m_outstanding == 0 || m_outstanding == queueLimit / 2)
                m_room.notify_all();
        }
    }

    std::mutex m_lock;
    /// For the threads: a task is there.
    std::condition_variable m_work;
    /// For the receiver: room in the queue, or none left under way.
    std::condition_variable m_room;
    std::deque<Task> m_tasks;
    std::size_t m_outstanding = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

/// Fetches the ranges of the files whose data comes apart, on a few threads. Each thread takes the
/// next range of the file that has the fewest fetches under way: files are then written side by
/// side rather than all at one file, whose writes take turns, and a file alone still gets every
/// thread.
class RangeFetchers {
public:
    using Fetch = std::function<void(std::uint64_t offset, std::uint64_t length)>;

    RangeFetchers(std::size_t threadCount, std::size_t fileLimit)
        : m_threadCount(threadCount), m_fileLimit(fileLimit) {}
    RangeFetchers(const RangeFetchers&) = delete;
    RangeFetchers& operator=(const RangeFetchers&) = delete;

    ~RangeFetchers() {
        waitForAll();
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    /// Holds the receiver back while as many files are under way as the limit allows.
    void add(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, Fetch fetch) {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_files.size() < m_fileLimit; });
        m_files.push_back(File{std::move(ranges), 0, 0, std::move(fetch)});
        const std::size_t wanted =
            std::min(m_threadCount, m_threads.size() + m_files.back().ranges.size());
        while (m_threads.size() < wanted)
            m_threads.emplace_back([this] { work(); });
        m_work.notify_all();
    }

    void waitForAll() {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_files.empty(); });
    }

private:
    struct File {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::size_t next = 0;
        std::size_t underWay = 0;
        Fetch fetch;
    };

    /// Under m_lock.
    std::list<File>::iterator leastBusy() {
        auto chosen = m_files.end();
        for (auto file = m_files.begin(); file != m_files.end(); ++file)
            if (file->next < file->ranges.size() &&
                (chosen == m_files.end() || file->underWay < chosen->underWay))
                chosen = file;
        return chosen;
    }

    void work() {
        std::unique_lock lock(m_lock);
        while (true) {
            auto file = m_files.end();
            m_work.wait(lock, [&] {
                file = leastBusy();
                return m_stopping || file != m_files.end();
            });
            if (file == m_files.end())
                return;
            const auto [offset, length] = file->ranges[file->next++];
            ++file->underWay;
            lock.unlock();
            file->fetch(offset, length);
            lock.lock();
            --file->underWay;
            if (file->next == file->ranges.size() && file->underWay == 0) {
                m_files.erase(file);
                m_room.notify_all();
            }
        }
    }

    const std::size_t m_threadCount;
    const std::size_t m_fileLimit;
    std::mutex m_lock;
    /// For the threads: a range is there.
    std::condition_variable m_work;
    /// For the receiver: room for a file, or none left under way.
    std::condition_variable m_room;
    /// Stays where it is while its fetches run.
    std::list<File> m_files;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

struct PendingFile {
    PVNCopyEntry entry;
    FileDescriptor descriptor;
    Spot spot;
    std::uint64_t received = 0;
    /// The file failed; its contents are still to come and go nowhere.
    bool discarding = false;
};

/// Has the disk write large files' data while more of it comes, one sync of the file system at a
/// time on a thread of its own: left in memory, all of it would wait for the sync that ends the
/// migration, with the disk idle during the copy. Small files are left to that sync, as syncing
/// the metadata of their many new items again and again slows the writers down.
class Writeback {
public:
    static constexpr std::uint64_t bytesBetweenSyncs = std::uint64_t{64} << 20;

    /// Any folder on the destination's file system. A descriptor that only locates it, as the
    /// writer's are, cannot sync.
    explicit Writeback(int folder)
        : m_folder(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    /// Waits for the sync under way.
    ~Writeback() {
        if (m_thread.joinable())
            m_thread.join();
    }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    /// From any thread.
    void wrote(std::uint64_t bytes) {
        std::lock_guard lock(m_mutex);
        m_unsynced += bytes;
        if (m_unsynced < bytesBetweenSyncs || !m_folder)
            return;
        m_unsynced = 0;
        m_isRequested = true;
        if (m_isRunning)
            return;
        if (m_thread.joinable())
            m_thread.join();
        // What fails here fails again in the sync that ends the migration, which tells.
        try {
            m_thread = std::thread([this] { run(); });
            m_isRunning = true;
        } catch (const std::system_error& error) {
            PVNNetworkLog::warning("Could not start syncing the destination as it is written: {}",
                                   error.what());
        }
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        while (m_isRequested) {
            m_isRequested = false;
            lock.unlock();
            (void)::syncfs(m_folder.get());
            lock.lock();
        }
        m_isRunning = false;
    }

    const FileDescriptor m_folder;
    std::uint64_t m_unsynced = 0;
    std::mutex m_mutex;
    bool m_isRunning = false;
    /// Data came after the sync under way began.
    bool m_isRequested = false;
    std::thread m_thread;
};

/// A file whose entry came without its data, while its ranges are fetched on other threads.
struct RangedFile {
    PVNCopyEntry entry;
    FileDescriptor descriptor;
    Spot spot;
    /// Waits for it, when it is the innermost folder's.
    std::shared_ptr<OpenFolder> folder;
    std::atomic<std::size_t> remaining = 0;
    std::atomic<std::uint64_t> received = 0;
    /// One range failed, and the file with it: the others stop.
    std::atomic<bool> failed = false;
};

Result<void> writeAllAt(int file, std::uint64_t offset, std::string_view bytes,
                        const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return files::lastError("write", Path(path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

/// What the source answered for the one file: it refused it, or sent something else than asked.
bool failsOnlyTheFile(const Error& error) {
    return error.is(PVNetworkActionErrorDomain, PVNetworkActionError::Refused) ||
           error.is(PVNetworkActionErrorDomain, PVNetworkActionError::Malformed);
}

} // namespace

struct PVNEntryWriter::State {
    Callbacks callbacks;
    std::string destination;
    /// The destination's folder, and its name there.
    FileDescriptor topParent;
    std::string topName;
    /// The folders that the source has entered and not left, the innermost last.
    std::vector<std::shared_ptr<OpenFolder>> folders;
    std::optional<PendingFile> pending;
    std::vector<std::string> failedPaths;
    /// Makes the callbacks one at a time, from whichever thread wrote the item.
    std::recursive_mutex reporting;
    /// What ended the copy on a writer's thread.
    std::optional<Error> fatalError;
    std::optional<Writeback> writeback;
    /// The copy stops: the fetches under way end, and what they did not complete goes.
    std::atomic<bool> aborting = false;
    /// Last, so that their threads end before what they use goes.
    std::unique_ptr<FileWriters> writers;
    std::unique_ptr<RangeFetchers> fetchers;

    ~State() {
        writers.reset();
        if (fetchers) {
            aborting = true;
            if (callbacks.cancelFetches)
                callbacks.cancelFetches();
            fetchers.reset();
        }
    }

    /// Lets the files under way finish; answers what ended the copy meanwhile.
    Result<void> barrier() {
        if (writers)
            writers->waitForAll();
        if (fetchers)
            fetchers->waitForAll();
        std::lock_guard lock(reporting);
        if (fatalError)
            return fail(*fatalError);
        return {};
    }

    /// Keeps the first error that ends the copy, for the receiver to return.
    void keepFatal(const Result<void>& outcome) {
        if (outcome)
            return;
        std::lock_guard lock(reporting);
        if (!fatalError)
            fatalError = outcome.error();
    }

    Result<void> fatalSoFar() {
        std::lock_guard lock(reporting);
        if (fatalError)
            return fail(*fatalError);
        return {};
    }

    void failed(const std::string& path, const Error& error) {
        std::lock_guard lock(reporting);
        failedPaths.push_back(path);
        if (callbacks.onFailure)
            callbacks.onFailure(path, error);
    }

    /// Where an entry goes. Every component is a plain name and is opened without following a
    /// link, so the place lies below the destination.
    Result<Spot> placeOf(const std::string& path) {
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
        const std::string parent = path.size() > name.size()
                                       ? path.substr(0, path.size() - name.size() - 1)
                                       : std::string();
        if (folders.back()->path == parent)
            return Spot{folders.back()->descriptor.get(), std::move(name), {}};

        FileDescriptor folder;
        int current = folders.front()->descriptor.get();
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

    /// Clears the way for an item other than a folder. A folder in the way stays.
    Result<void> clearForItem(const Spot& spot) {
        auto existing = files::statusAt(spot.folder, spot.name);
        if (!existing)
            return existing.error().isPosix(ENOENT) ? Result<void>() : fail(existing.error());
        if (existing->isFolder())
            return fail(refused("A folder is in the way of", spot.name));
        return files::check(::unlinkat(spot.folder, spot.name.c_str(), 0), "remove",
                            Path(spot.name));
    }

    files::Owner ownerOf(const PVNCopyEntry& entry) {
        std::lock_guard lock(reporting);
        return callbacks.translateOwner ? callbacks.translateOwner(entry.owner, entry.mode)
                                        : entry.owner;
    }

    /// Owner first, since a change of owner drops set-id bits and capabilities.
    Result<void> adoptMetadata(const files::Node& node, const PVNCopyEntry& entry) {
        Result<void> outcome = node.setOwner(ownerOf(entry));
        for (const auto& [name, value] : entry.attributes) {
            // A file system that does not know an attribute, or a link that cannot hold it,
            // leaves it out, as a local copy does.
            (void)node.setAttribute(name, value);
        }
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

    /// `folder` and `name` reach the item as written (an empty name: the descriptor itself), so
    /// that its status is read there, before the reports are locked, and nobody needs to look the
    /// path up again.
    void finished(const std::string& path, files::Type type, std::uint64_t size, int folder,
                  const std::string& name) {
        files::Status status;
        status.type = type;
        if (auto written = files::statusAt(folder, name))
            status = *written;
        std::lock_guard lock(reporting);
        if (callbacks.onFinished)
            callbacks.onFinished(path, status, size);
    }

    /// A failure of one entry, unless it ends the copy.
    Result<void> entryFailed(const std::string& path, const Error& error) {
        failed(path, error);
        if (endsTheCopy(error))
            return fail(error);
        return {};
    }

    /// A small file, written on another thread while the next entries arrive.
    Result<void> writeSmallFile(PVNCopyEntry entry) {
        Spot spot = TRY(placeOf(entry.path));
        // A file in the innermost folder keeps that folder waiting. Any other below the item
        // (which a source that walks as it should never sends) is written at once.
        std::shared_ptr<OpenFolder> folder;
        if (!entry.path.empty()) {
            if (spot.owned)
                return makeFileAt(entry, std::move(spot));
            folder = folders.back();
        }
        if (!writers)
            writers = std::make_unique<FileWriters>();
        if (folder)
            ++folder->outstanding;
        auto shared =
            std::make_shared<std::pair<PVNCopyEntry, Spot>>(std::move(entry), std::move(spot));
        writers->add([this, shared, folder = std::move(folder)] {
            auto& [item, place] = *shared;
            if (auto made = makeFileAt(item, std::move(place)); !made)
                keepFatal(entryFailed(item.path, made.error()));
            if (folder)
                release(folder);
        });
        return {};
    }

    /// Drops one of what the folder waits for; the last gives it its metadata, on whichever
    /// thread that happens, and lets its parent go on.
    void release(std::shared_ptr<OpenFolder> folder) {
        while (folder && folder->outstanding.fetch_sub(1) == 1) {
            keepFatal(closeFolder(*folder));
            folder->descriptor.reset();
            folder = std::move(folder->parent);
        }
    }

    Result<void> enterFolder(const PVNCopyEntry& entry) {
        Spot spot = TRY(placeOf(entry.path));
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
            folder->parent = folders.back();
            ++folder->parent->outstanding;
        }
        folders.push_back(std::move(folder));
        return {};
    }

    /// The folder gets its metadata once the files under way in it are done, without waiting
    /// here for them.
    void leaveFolder(const PVNCopyEntry& leave) {
        const auto match = std::find_if(
            folders.rbegin(), folders.rend(),
            [&](const std::shared_ptr<OpenFolder>& open) { return open->path == leave.path; });
        if (match == folders.rend())
            return;
        // Folders that the source never left are closed with this one.
        while (true) {
            std::shared_ptr<OpenFolder> folder = std::move(folders.back());
            folders.pop_back();
            const bool isTheOne = folder->path == leave.path;
            if (isTheOne)
                folder->sourceError = leave.error;
            release(std::move(folder));
            if (isTheOne)
                return;
        }
    }

    /// Once nothing in the folder is under way: it is written now.
    Result<void> closeFolder(OpenFolder& folder) {
        auto metadata = adoptMetadata(files::Node{folder.descriptor.get(), {}}, folder.entry);
        if (folder.sourceError)
            return entryFailed(folder.path, Error(PlatformError::Failed, *folder.sourceError));
        if (!metadata)
            return entryFailed(folder.path, metadata.error());
        finished(folder.path, files::Type::Folder, 0, folder.descriptor.get(), {});
        return {};
    }

    Result<void> makeFile(const PVNCopyEntry& entry) {
        return makeFileAt(entry, TRY(placeOf(entry.path)));
    }

    /// Safe on a writer's thread: it touches nothing but the item and the reports.
    Result<void> makeFileAt(const PVNCopyEntry& entry, Spot spot) {
        TRY(clearForItem(spot));
        FileDescriptor file(::openat(spot.folder, spot.name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file)
            return files::lastError("create", Path(entry.path));
        PendingFile made{entry, std::move(file), std::move(spot)};
        made.entry.contents.reset();
        if (entry.contents) {
            if (auto written = writeAll(made, 0, *entry.contents); !written)
                return abandon(made, written.error());
        } else if (auto sized = files::check(
                       ::ftruncate(made.descriptor.get(), static_cast<off_t>(entry.size)), "size",
                       Path(entry.path));
                   !sized) {
            return abandon(made, sized.error());
        }
        if (!entry.contents && entry.streamedSize() > 0) {
            pending = std::move(made);
            return {};
        }
        return complete(made);
    }

    static Result<void> writeAll(PendingFile& file, std::uint64_t offset, std::string_view bytes) {
        return writeAllAt(file.descriptor.get(), offset, bytes, file.entry.path);
    }

    /// Removes what was made of a file that failed.
    static Result<void> abandon(PendingFile& file, const Error& error) {
        file.descriptor.reset();
        ::unlinkat(file.spot.folder, file.spot.name.c_str(), 0);
        return fail(error);
    }

    Result<void> complete(PendingFile& file) { return completeFile(file.entry, file.descriptor); }

    Result<void> completeFile(const PVNCopyEntry& entry, FileDescriptor& descriptor) {
        auto metadata = adoptMetadata(files::Node{descriptor.get(), {}}, entry);
        if (!metadata)
            return fail(metadata.error());
        finished(entry.path, files::Type::File, entry.size, descriptor.get(), {});
        descriptor.reset();
        return {};
    }

    /// A file whose data is fetched in ranges on other threads while the next entries arrive.
    Result<void> writeRangedFile(PVNCopyEntry entry) {
        if (!callbacks.fetchRange)
            return fail(refused("A file whose data the copy did not ask for", entry.path));
        Spot spot = TRY(placeOf(entry.path));
        TRY(clearForItem(spot));
        auto file = std::make_shared<RangedFile>();
        file->descriptor.reset(::openat(spot.folder, spot.name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        0600));
        if (!file->descriptor)
            return files::lastError("create", Path(entry.path));
        if (::ftruncate(file->descriptor.get(), static_cast<off_t>(entry.size)) != 0) {
            auto error = files::lastError("size", Path(entry.path));
            file->descriptor.reset();
            ::unlinkat(spot.folder, spot.name.c_str(), 0);
            return error;
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const auto& [start, length] : entry.extents)
            for (std::uint64_t done = 0; done < length; done += rangeLength)
                ranges.emplace_back(start + done, std::min(rangeLength, length - done));
        if (!entry.path.empty() && !spot.owned)
            file->folder = folders.back();
        file->entry = std::move(entry);
        file->spot = std::move(spot);
        if (ranges.empty())
            return completeFile(file->entry, file->descriptor);

        file->remaining = ranges.size();
        if (file->folder)
            ++file->folder->outstanding;
        if (!fetchers)
            fetchers = std::make_unique<RangeFetchers>(rangesAtOnce, filesAtOnce);
        fetchers->add(std::move(ranges), [this, file](std::uint64_t offset, std::uint64_t length) {
            fetchInto(*file, offset, length);
            rangeDone(file);
        });
        return {};
    }

    void fetchInto(RangedFile& file, std::uint64_t offset, std::uint64_t length) {
        if (file.failed || aborting)
            return;
        const std::string& path = file.entry.path;
        std::optional<Error> writeError;
        auto fetched = callbacks.fetchRange(
            path, offset, length, [&](std::uint64_t at, std::string_view bytes) -> Result<void> {
                if (file.failed || aborting)
                    return fail(PlatformError::Failed, "The copy of the file ended");
                if (auto written = writeAllAt(file.descriptor.get(), at, bytes, path); !written) {
                    writeError = written.error();
                    return written;
                }
                writeback->wrote(bytes.size());
                const std::uint64_t received = file.received += bytes.size();
                if (callbacks.onProgress) {
                    std::lock_guard lock(reporting);
                    callbacks.onProgress(path, received);
                }
                return {};
            });
        // The first failure tells; the other ranges stop at their next bytes.
        if (fetched || aborting || file.failed.exchange(true))
            return;
        if (writeError || failsOnlyTheFile(fetched.error()))
            keepFatal(entryFailed(path, writeError.value_or(fetched.error())));
        else
            // Sent again, the copy brings the file anew.
            keepFatal(fail(Error(PlatformError::Failed,
                                 fmt::format("The data of {} could not be fetched", path))
                               .causedBy(fetched.error())));
    }

    /// The last range of a file completes it, or removes what was made of it.
    void rangeDone(const std::shared_ptr<RangedFile>& file) {
        if (file->remaining.fetch_sub(1) != 1)
            return;
        if (file->failed || aborting) {
            file->descriptor.reset();
            ::unlinkat(file->spot.folder, file->spot.name.c_str(), 0);
        } else if (auto completed = completeFile(file->entry, file->descriptor); !completed) {
            keepFatal(entryFailed(file->entry.path, completed.error()));
        }
        // A copy that stops writes no folder's metadata any more.
        if (file->folder && !aborting)
            release(file->folder);
    }

    Result<void> makeOther(const PVNCopyEntry& entry) {
        Spot spot = TRY(placeOf(entry.path));
        if (entry.hardLinkTo) {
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
            return fail(
                refused("An item of a kind that is not copied over the network", entry.path));
        }
        TRY(adoptMetadata(files::Node{spot.folder, spot.name}, entry));
        finished(entry.path, entry.type, entry.size, spot.folder, spot.name);
        return {};
    }

    Result<void> write(PVNCopyEntry entry) {
        if (pending)
            TRY(abandonPending("The source sent no more of the file"));
        const bool isSmallFile = entry.type == files::Type::File && !entry.hardLinkTo &&
                                 entry.contents && !entry.leave && !entry.error;
        if (isSmallFile) {
            std::string path = entry.path;
            if (auto queued = writeSmallFile(std::move(entry)); !queued)
                return entryFailed(path, queued.error());
            return {};
        }
        TRY(fatalSoFar());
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

    Result<void> abandonPending(std::string_view why) {
        PendingFile file = std::move(*pending);
        pending.reset();
        if (file.discarding)
            return {};
        const Error error(PlatformError::Malformed, std::string(why));
        (void)abandon(file, error);
        return entryFailed(file.entry.path, error);
    }

    Result<void> writeData(std::uint64_t offset, std::string_view bytes) {
        // Data for no file, or past its extents, ends nothing but that file.
        if (!pending)
            return {};
        PendingFile& file = *pending;
        const std::uint64_t expected = file.entry.streamedSize();
        const bool fits = std::any_of(
            file.entry.extents.begin(), file.entry.extents.end(), [&](const auto& extent) {
                return offset >= extent.first && bytes.size() <= extent.second &&
                       offset - extent.first <= extent.second - bytes.size();
            });
        if (!fits || bytes.size() > expected - file.received)
            return abandonPending("Contents outside the file's extents");
        file.received += bytes.size();
        if (!file.discarding) {
            if (auto written = writeAll(file, offset, bytes); !written) {
                file.discarding = true;
                file.descriptor.reset();
                ::unlinkat(file.spot.folder, file.spot.name.c_str(), 0);
                TRY(entryFailed(file.entry.path, written.error()));
            } else {
                writeback->wrote(bytes.size());
                if (callbacks.onProgress) {
                    // The writers report finished files meanwhile, to the same counts.
                    std::lock_guard lock(reporting);
                    callbacks.onProgress(file.entry.path, file.received);
                }
            }
        }
        if (file.received < expected)
            return {};
        PendingFile done = std::move(*pending);
        pending.reset();
        if (done.discarding)
            return {};
        if (auto completed = complete(done); !completed)
            return entryFailed(done.entry.path, completed.error());
        return {};
    }
};

PVNEntryWriter::PVNEntryWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
PVNEntryWriter::PVNEntryWriter(PVNEntryWriter&&) noexcept = default;
PVNEntryWriter& PVNEntryWriter::operator=(PVNEntryWriter&&) noexcept = default;
PVNEntryWriter::~PVNEntryWriter() = default;

Result<PVNEntryWriter> PVNEntryWriter::create(const Path& destination, Callbacks callbacks) {
    files::Place place =
        TRY(files::locate(destination.withoutTrailingSlash(), files::Intent::Write));
    if (place.name.empty() || place.name == ".")
        return fail(refused("A copy onto the top of a volume", destination.string()));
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

void PVNEntryWriter::refuse(const std::string& path, const Error& error) {
    m_state->failed(path, error);
}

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

const std::vector<std::string>& PVNEntryWriter::failedPaths() const {
    (void)m_state->barrier();
    return m_state->failedPaths;
}

} // namespace portavo
