#pragma once

#include "networking/actions/PVNAction.h"
#include "networking/actions/PVNCopyPosition.h"
#include "platform/files/Files.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portavo {

class PVNEntryWriter;
struct PVNCopyEntry;

/// A copy of one item of the source, a file or a whole tree, onto the item `destination` of this
/// computer. The source streams the item; this end checks and writes each entry (see
/// PVNEntryWriter). Single items that fail end up in failedPaths() and do not fail the send; what
/// ends the whole copy does. A send again resumes after the last item that was written.
class PVNCopyAction : public PVNAction {
public:
    using ShouldContinueBlock = std::function<bool()>;

    /// `source` is a path of the source's system; `excludedPaths` are relative to it, a folder's
    /// ending in "/". A restart point is where an earlier copy of the same item stopped.
    PVNCopyAction(Path source, Path destination, std::optional<PVNCopyPosition> restartPoint,
                  std::vector<std::string> excludedPaths, Dictionary options);

    const Path& source() const { return m_source; }
    const Path& destination() const { return m_destination; }
    /// Asked between messages, and by the fetches of large files' ranges on their own threads.
    void setShouldContinueBlock(ShouldContinueBlock block) { m_shouldContinue = std::move(block); }

    /// Relative to the destination, each once.
    std::vector<std::string> failedPaths() const;
    /// The furthest item in the walk's order that the copy wrote, or the restart point: every
    /// item before it is on the disk too, or among the failed paths. A send again resumes after
    /// it. After the send.
    const std::optional<PVNCopyPosition>& reached() const { return m_reached; }
    /// Regular expressions of failed paths that do not count as a failure.
    const std::vector<std::string>& ignoreFailedPathsRegex() const { return m_ignoreFailedPaths; }
    void setIgnoreFailedPathsRegex(std::vector<std::string> patterns) {
        m_ignoreFailedPaths = std::move(patterns);
    }

    /// Reports of items that wait for a large file before them in the walk, which the copy's
    /// ranges are still fetching: while this many wait, the copy takes no further entries until
    /// the oldest such file is whole. They would otherwise keep in memory all of a tree that comes
    /// behind one slow file. The files being written as the copy stops come on top.
    static constexpr std::size_t reportsWaitingAtMost = 4096;
    /// From any thread.
    std::size_t reportsWaiting() const { return m_reportsWaiting; }

    std::string description() const override;
    /// Over a session, the data of large files comes in ranges that are fetched on streams of
    /// their own, several at once and over the session's bulk links, when the source offers that.
    Result<void> sendActionWithSession(PVNNetworkSession& session) override;

protected:
    Value request() const override;
    Result<void> exchange(PVNStream& stream) override;
    /// Whether the copy may ask the source for ranges of its large files.
    virtual bool fetchesRanges() const { return true; }

    // The hooks that hear the entries are called one at a time while the send runs, on its
    // thread or on one that writes small files.

    /// The error domain of what ends the copy.
    virtual std::string_view errorDomain() const = 0;
    /// Whether the items get the source's ids, or those that the delegate translates them to.
    virtual std::optional<files::Owner> translatedOwner(files::Owner owner, unsigned mode) = 0;
    /// May change an entry before it is written, or refuse it with the reason: it is then not
    /// written and counts among the failed paths.
    virtual std::optional<Error> acceptEntry(PVNCopyEntry& /*entry*/) { return std::nullopt; }
    /// An item is on the disk; a folder's comes after its contents. `status` is that of the item
    /// as written; `size` the bytes that it brought.
    virtual void fileFinished(const std::string& path, const files::Status& status,
                              std::uint64_t size) = 0;
    virtual void fileProgress(const std::string& /*path*/, std::uint64_t /*bytes*/) {}
    virtual void fileFailed(const std::string& /*path*/, const Error& /*error*/) {}
    /// Before the error of a copy that could not go on is handed out.
    virtual void fatalError(const Error& /*error*/) {}

private:
    using RangeSink = std::function<Result<void>(std::uint64_t offset, std::string_view bytes)>;
    /// How often a range that is cut off is asked for, each time on the link that is least busy.
    static constexpr int rangeAttempts = 15;

    Error fatal(std::string message, std::optional<Error> cause = {}) const;
    bool isStopped() const { return m_shouldContinue && !m_shouldContinue(); }
    Result<void> fetchRange(const std::string& path, std::uint64_t offset, std::uint64_t length,
                            const RangeSink& sink);
    void cancelFetches();
    /// Holds the receiver back while too many reports wait.
    Result<void> makeRoomForReports(PVNEntryWriter& writer);
    /// Under m_reportLock.
    void report(const std::string& path, const files::Status& status, std::uint64_t size);
    void reportDeferred();

    const Path m_source;
    const Path m_destination;
    const std::vector<std::string> m_excludedPaths;
    const Dictionary m_options;
    ShouldContinueBlock m_shouldContinue;
    std::vector<std::string> m_ignoreFailedPaths;

    // Over all sends
    std::optional<PVNCopyPosition> m_reached;
    std::set<std::string> m_failedPaths;

    // For one send
    std::atomic<PVNNetworkSession*> m_session = nullptr;
    /// The reports, which come one at a time, and the entries that the receiver hands over.
    std::mutex m_reportLock;
    /// Files whose ranges are under way. An item after one of them is reported only once it is
    /// done, so that a send again, which resumes after the last item reported, brings it again.
    std::set<PVNCopyPosition> m_unfinished;
    struct Report {
        std::string path;
        files::Status status;
        std::uint64_t size = 0;
    };
    std::vector<Report> m_deferred;
    /// The size of m_deferred, which the receiver reads before each entry.
    std::atomic<std::size_t> m_reportsWaiting = 0;
    /// The streams of the ranges under way, which a copy that stops closes.
    std::mutex m_fetchLock;
    std::condition_variable m_fetchStop;
    bool m_fetchStopped = false;
    std::set<PVNStream*> m_fetchStreams;
};

} // namespace portavo
