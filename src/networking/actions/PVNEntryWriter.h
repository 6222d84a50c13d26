#pragma once

#include "networking/actions/PVNCopyEntry.h"
#include "platform/base/Result.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Path.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

/// Writes the entries of a copy that another computer sends, below one destination and nowhere
/// else. Every entry's path is checked component by component and opened without following any
/// link, so neither "..", nor an absolute path, nor a link that the copy itself made (or that was
/// there before) leads out of the destination. An entry that fails leaves nothing under its name
/// and is reported; the copy goes on. Only damage that ends the whole copy is an error.
///
/// For one thread, which the callbacks may also come on.
class PVNEntryWriter {
public:
    struct Callbacks {
        // All of these are called one at a time, though not always on the caller's thread.

        /// Gives the ids that an item of the source's ids is to have. Without it the item keeps
        /// the source's ids.
        std::function<files::Owner(files::Owner, unsigned mode)> translateOwner;
        /// The item is on the disk with all its metadata. A folder's comes after its contents.
        /// `status` is that of the item as written; `size` the bytes that it brought, none for a
        /// folder or another name of a file.
        std::function<void(const std::string& path, const files::Status& status,
                           std::uint64_t size)>
            onFinished;
        /// The bytes of the current file written so far.
        std::function<void(const std::string& path, std::uint64_t bytes)> onProgress;
        std::function<void(const std::string& path, const Error& error)> onFailure;

        // Called on the threads that fetch ranges, several at once.

        using RangeSink = std::function<Result<void>(std::uint64_t offset, std::string_view bytes)>;
        /// Hands the bytes of a range of a file whose entry came without its data to the sink, in
        /// order (PVNFileRangeAction), and asks again as long as that can help. Without it, such
        /// an entry fails.
        std::function<Result<void>(const std::string& path, std::uint64_t offset,
                                   std::uint64_t length, const RangeSink& sink)>
            fetchRange;
        /// Ends the fetches under way at once, as the copy stops.
        std::function<void()> cancelFetches;
    };

    /// A file whose data is fetched is asked for in ranges of this size, several at once.
    static constexpr std::uint64_t rangeLength = 16 << 20;
    static constexpr std::size_t rangesAtOnce = 4;
    /// Files whose ranges are under way at once; the next waits for one of them.
    static constexpr std::size_t filesAtOnce = 8;
    /// Small files are written on this many threads, and the receiver waits while this many of
    /// them are given and not written yet.
    static constexpr std::size_t smallFileThreads = 4;
    static constexpr std::size_t smallFilesQueued = 256;

    /// `destination` is the item itself, whose parent must exist. What is there is merged with:
    /// a folder is entered, anything else is replaced.
    static Result<PVNEntryWriter> create(const Path& destination, Callbacks callbacks);
    PVNEntryWriter(PVNEntryWriter&&) noexcept;
    PVNEntryWriter& operator=(PVNEntryWriter&&) noexcept;
    ~PVNEntryWriter();

    /// Fails only for damage that ends the copy, such as a full disk. Small files are written on
    /// other threads meanwhile, and the data of a file that came without it is fetched there; the
    /// callbacks still come one at a time. Such a file is reported once all of it is on the disk.
    Result<void> write(PVNCopyEntry entry);
    /// Contents of the file of the last entry, while it expects them.
    Result<void> writeData(std::uint64_t offset, std::string_view bytes);
    /// An entry that is not to be written: it counts as failed, and is reported one at a time
    /// with the failures of the files that are being written meanwhile.
    void refuse(const std::string& path, const Error& error);
    /// Waits until the file whose ranges have been under way the longest is whole or has failed,
    /// for `limit` at most, and answers whether one was under way, or what ended the copy.
    Result<bool> waitForOldestRangedFile(std::chrono::milliseconds limit);
    /// Ends the copy once every file under way is done: folders that the source never left get
    /// their metadata, and a file that did not get all its contents is removed. A writer that
    /// goes without it stops the fetches and removes the files that they did not complete.
    Result<void> finish();

    /// The paths of the entries that failed.
    const std::vector<std::string>& failedPaths() const;

private:
    struct State;
    struct Spot;
    struct OpenFolder;
    struct PendingFile;
    struct RangedFile;
    explicit PVNEntryWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace portavo
