#pragma once

// What an entry writer holds while a copy runs. Only the writer's own source files include this.

#include "networking/actions/PVNEntryWriter.h"
#include "networking/actions/PVNRangeFetchers.h"
#include "networking/actions/PVNWriteback.h"
#include "platform/base/queues/WorkerThreads.h"
#include "platform/files/Metadata.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace portavo {

/// The item's place: its folder, open, and its name there.
struct PVNEntryWriter::Spot {
    int folder = -1;
    std::string name;
    /// Keeps the folder open when it is none of the writer's own.
    FileDescriptor owned;
};

/// A folder of the copy, from its first entry until it has its metadata. That waits for its
/// contents: the files that are written into it on other threads and the folders inside it.
struct PVNEntryWriter::OpenFolder {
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

/// A file whose contents follow its entry on the copy's stream.
struct PVNEntryWriter::PendingFile {
    PVNCopyEntry entry;
    FileDescriptor descriptor;
    Spot spot;
    std::uint64_t received = 0;
    /// The file failed; its contents are still to come and go nowhere.
    bool discarding = false;
};

/// A file whose entry came without its data, while its ranges are fetched on other threads.
struct PVNEntryWriter::RangedFile {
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
    std::optional<PVNWriteback> writeback;
    /// The copy stops: the fetches under way end, and what they did not complete goes.
    std::atomic<bool> aborting = false;
    // Last, so that their threads end before what they use goes.
    /// Write small files while the receiver goes on with the next entries. A file's folder stays
    /// open until the file is done, as the file holds on to it.
    std::unique_ptr<WorkerThreads> writers;
    std::unique_ptr<PVNRangeFetchers> fetchers;

    ~State();

    // The copy as a whole, its folders and its other items

    Result<void> write(PVNCopyEntry entry);
    /// Lets the files under way finish; answers what ended the copy meanwhile.
    Result<void> barrier();
    /// Keeps the first error that ends the copy, for the receiver to return.
    void keepFatal(const Result<void>& outcome);
    Result<void> fatalSoFar();
    void failed(const std::string& path, const Error& error);
    /// A failure of one entry, unless it ends the copy.
    Result<void> entryFailed(const std::string& path, const Error& error);
    static Error refused(std::string_view why, const std::string& path);

    /// Where an entry goes. Every component is a plain name and is opened without following a
    /// link, so the place lies below the destination.
    Result<Spot> placeOf(const std::string& path);
    /// Clears the way for an item other than a folder. A folder in the way stays.
    Result<void> clearForItem(const Spot& spot);
    files::Owner ownerOf(const PVNCopyEntry& entry);
    /// Owner first, since a change of owner drops set-id bits and capabilities.
    Result<void> adoptMetadata(const files::Node& node, const PVNCopyEntry& entry);
    /// `folder` and `name` reach the item as written (an empty name: the descriptor itself), so
    /// that its status is read there, before the reports are locked, and nobody needs to look the
    /// path up again.
    void finished(const std::string& path, files::Type type, std::uint64_t size, int folder,
                  const std::string& name);

    Result<void> enterFolder(const PVNCopyEntry& entry);
    /// The folder gets its metadata once the files under way in it are done, without waiting
    /// here for them.
    void leaveFolder(const PVNCopyEntry& leave);
    /// Drops one of what the folder waits for; the last gives it its metadata, on whichever
    /// thread that happens, and lets its parent go on.
    void release(std::shared_ptr<OpenFolder> folder);
    /// Once nothing in the folder is under way: it is written now.
    Result<void> closeFolder(OpenFolder& folder);
    Result<void> makeOther(const PVNCopyEntry& entry);

    // Files whose contents come with them (PVNEntryWriter_Files.cpp)

    /// A small file, written on another thread while the next entries arrive.
    Result<void> writeSmallFile(PVNCopyEntry entry);
    Result<void> makeFile(const PVNCopyEntry& entry);
    /// Safe on a writer's thread: it touches nothing but the item and the reports.
    Result<void> makeFileAt(const PVNCopyEntry& entry, Spot spot);
    Result<void> writeData(std::uint64_t offset, std::string_view bytes);
    Result<void> abandonPending(std::string_view why);
    static Result<void> writeAll(PendingFile& file, std::uint64_t offset, std::string_view bytes);
    static Result<void> writeAllAt(int file, std::uint64_t offset, std::string_view bytes,
                                   const std::string& path);
    /// Removes what was made of a file that failed.
    static Result<void> abandon(PendingFile& file, const Error& error);
    Result<void> complete(PendingFile& file);
    Result<void> completeFile(const PVNCopyEntry& entry, FileDescriptor& descriptor);

    // Files whose data is fetched in ranges (PVNEntryWriter_Ranges.cpp)

    /// A file whose data is fetched in ranges on other threads while the next entries arrive.
    Result<void> writeRangedFile(PVNCopyEntry entry);
    void fetchInto(RangedFile& file, std::uint64_t offset, std::uint64_t length);
    /// The last range of a file completes it, or removes what was made of it.
    void rangeDone(const std::shared_ptr<RangedFile>& file);
};

} // namespace portavo
