/*
 * Moves a staged tree by walking it and merging it into the destination. For an entry that the
 * walker gives, place() either opens the matching destination folder, to go on inside it, or moves
 * the item whole and keeps the walker out of it. m_levels follows the walker's folders one for
 * one, and leaveFolder() ends a merge once the contents are done. A failure is reported and the
 * walk goes on, but one in locateDestination() ends the run at once.
 */
#include "platform/files/Shove.h"

#include "platform/base/Format.h"
#include "platform/base/values/Value.h"
#include "platform/files/Resolve.h"
#include "platform/files/TemporarySibling.h"
#include "platform/files/Walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace portavo::files {
namespace {

class ShoveRun {
public:
    explicit ShoveRun(const Shove::Request& request)
        : m_request(request), m_walker(request.source, {.forWriting = true}) {}

    int run() {
        if (const auto located = locateDestination(); !located) {
            report(m_request.source, "mkdir", located.error());
            return m_status;
        }
        while (const Walker::Entry* entry = m_walker.next()) {
            if (entry->visit == Walker::Visit::LeaveFolder)
                leaveFolder(*entry);
            else if (const auto placed = place(*entry); !placed)
                report(entry->path, "rename", placed.error());
        }
        return m_status;
    }

private:
    /// A staged folder that the walk is in, and the folder that it merges into, if it does.
    struct Level {
        Path path;
        // Empty if the folder was moved whole or could not be opened, so that leaving it has
        // nothing to finish.
        FileDescriptor destination;
        std::size_t failuresBefore = 0;
    };

    Result<void> locateDestination() {
        // Fails for a missing source before any folder is created at the destination.
        TRY(status(m_request.source));
        if (!isPresent(m_request.destination))
            TRY(createFolders(m_request.destination.parent()));
        m_top = TRY(locate(m_request.destination, Intent::Write));
        return {};
    }

    Result<void> place(const Walker::Entry& entry) {
        if (entry.error)
            return fail(*entry.error);
        const bool isTop = m_levels.empty();
        const Node node =
            isTop ? m_top.node() : Node{m_levels.back().destination.get(), entry.name};
        const Path path = isTop ? m_request.destination : m_levels.back().path / entry.name;
        const auto existing = statusAt(node.descriptor, node.name);

        if (entry.status.isFolder()) {
            // Pushed before the opening can fail, since the walker gives LeaveFolder for this
            // folder in any case and leaveFolder() then takes a level off.
            m_levels.push_back({.path = path, .failuresBefore = m_failures});
            auto merged = existing ? openForMerging(node, path, *existing) : FileDescriptor();
            if (merged && *merged) {
                m_levels.back().destination = std::move(*merged);
                return {};
            }
            // The folder moves in one piece, so its contents must not be visited as well. If the
            // opening failed, they stay staged.
            m_walker.skipContents();
            TRY(std::move(merged));
        }
        // A rename cannot change an item's kind. A folder gives way only if it is empty.
        if (existing && existing->isFolder() != entry.status.isFolder())
            TRY(check(::unlinkat(node.descriptor, node.name.c_str(),
                                 existing->isFolder() ? AT_REMOVEDIR : 0),
                      "replace", path));
        return moveWhole(entry, node, path);
    }

    /// No descriptor if the item is to be replaced instead.
    static Result<FileDescriptor> openForMerging(const Node& node, const Path& path,
                                                 const Status& existing) {
        if (existing.isFolder())
            return openFolderAt(node.descriptor, node.name);
        // Another owner's link is replaced like a file. One of root's that leads to no folder is a
        // failure.
        if (existing.isLink() && existing.owner.user == 0)
            return openFolder(path, Intent::Write);
        return {};
    }

    Result<void> moveWhole(const Walker::Entry& entry, const Node& node, const Path& path) const {
        if (::renameat(m_walker.folderDescriptor(), entry.name.c_str(), node.descriptor,
                       node.name.c_str()) == 0)
            return {};
        if (errno != EXDEV)
            return lastError("move", entry.path);

        // EXDEV means that the two places are on different mounts, where a rename is impossible.
        // The source is removed last, so an interruption during the copy leaves it whole.
        TemporarySibling replacement(path);
        TRY(copy(entry.path, replacement.path()));
        TRY(replacement.commit());
        return remove(entry.path);
    }

    void leaveFolder(const Walker::Entry& entry) {
        const Level level = std::move(m_levels.back());
        m_levels.pop_back();
        if (entry.error)
            report(entry.path, "opendir", *entry.error);
        else if (level.destination)
            if (const auto finished = finishMerge(entry, level); !finished)
                report(entry.path, "rmdir", finished.error());
    }

    Result<void> finishMerge(const Walker::Entry& entry, const Level& level) {
        // The staged folder goes first, since it may lie in the folder whose times are being set.
        const FileDescriptor staged = TRY(openFolderAt(m_walker.folderDescriptor(), entry.name));
        // If 2 failures stood on entering and 3 stand now, something below was not moved, and the
        // staged folder stays to hold it.
        if (m_failures == level.failuresBefore)
            TRY(m_walker.remove());
        // Comes after the contents were moved, as each move into the folder changes its times.
        // `staged` is still open, so its metadata can be read though its name is gone.
        if (m_request.options & Shove::replaceFolderMetadata)
            TRY(Node{level.destination.get()}.adoptMetadata({staged.get()}, entry.status));
        return {};
    }

    void report(const Path& source, std::string_view call, const Error& error) {
        // Counts each failure, for finishMerge() to compare, but keeps the code of the first
        // alone.
        if (m_failures++ == 0)
            m_status = static_cast<int>(error.code());
        if (m_request.onLog)
            m_request.onLog(Shove::Level::Problem,
                            fmt::format("Could not move {}: {}", source, error.message()));
        if (m_request.onFailure)
            m_request.onFailure(
                error.with(Shove::sourcePathKey, source.string()).with(Shove::failedCallKey, call));
    }

    // Borrowed: the request must outlive the run.
    const Shove::Request& m_request;
    Walker m_walker;
    Place m_top;
    std::vector<Level> m_levels;
    std::size_t m_failures = 0;
    int m_status = 0;
};

} // namespace

int Shove::run(const Request& request) {
    return ShoveRun(request).run();
}

} // namespace portavo::files
