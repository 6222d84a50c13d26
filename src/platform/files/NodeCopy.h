#pragma once

#include "platform/files/Files.h"

#include <functional>

namespace portavo::files {

/// Copies or moves one item, which may be a whole tree, on several threads.
///
/// A copy keeps contents, holes, hard links, symbolic links, pipes and devices, owners, modes,
/// times and extended attributes (and with them flags and ACLs), at any depth. It leaves sockets
/// out and copies another mount as an empty folder. An item that fails is reported, leaves nothing
/// under its name, and the copy goes on. The top folder of a copy must not exist, and stays closed
/// to all but root until everything in it is complete.
///
/// A move is one rename, with one completion.
class NodeCopy {
public:
    enum class Kind { Copy, Move };

    /// The statuses besides the errno of the first item that failed.
    static constexpr int success = 0;
    static constexpr int accessDenied = -5000; ///< A move of an item with an immutable flag.
    static constexpr int canceled = -128;

    /// An item that is written and has all its metadata. A folder comes after its contents.
    struct CompletedItem {
        /// A folder's ends in "/".
        Path path;
        /// Of the source, whose owner, mode and size the item now has. The names of one file thus
        /// share an identity and show their full link count from the first on.
        Status status;
        /// The item's folder, open during the callback, and its name there.
        int folder = -1;
        std::string name;

        /// Gives the item another owner, and puts back the capabilities that the kernel drops
        /// with that.
        Result<void> setOwner(Owner owner) const;
        /// Puts back the set-id bits, which a new owner drops too.
        Result<void> restoreSetIdBits() const;
    };

    struct Failure {
        Path source;
        Path destination;
        Error error;
    };

    /// Each may be empty. All but shouldSkip are called on the thread that called run(), and none
    /// after it has returned. An exception from any of them stops the copy and leaves run().
    struct Callbacks {
        /// Asked on many threads at once, before an item below the top is touched. A folder's
        /// path ends in "/", and skipping it skips its tree.
        std::function<bool(const Path& source)> shouldSkip;
        /// Asked at the start and at every report.
        std::function<bool()> shouldCancel;
        /// The running total of logical bytes, a linked file counted once.
        std::function<void(std::uint64_t bytes)> onProgress;
        std::function<void(const CompletedItem&)> onCompleted;
        std::function<void(const Failure&)> onFailure;
    };

    struct Request {
        Kind kind = Kind::Copy;
        Path source;
        /// The new item itself. Its folder must exist.
        Path destination;
        /// Whether a file or link that is there may be replaced.
        bool overwrite = false;
        Seconds reportInterval = 100ms;
        Callbacks callbacks;
    };

    struct Outcome {
        int status = success;
        /// The item that was made or moved, if all went well.
        std::optional<Path> item;
    };

    static Outcome run(const Request& request);
};

} // namespace portavo::files
