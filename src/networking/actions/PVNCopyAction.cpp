/*
 * Receives a copy as a stream of entries and data, hands them to a PVNEntryWriter and reports what
 * it finishes or fails. Large files may come as ranges, which the writer asks for through
 * fetchRange() on separate streams while exchange() goes on reading. Items can therefore finish
 * out of order, so reports behind an unfinished ranged file are deferred, and m_reached never
 * passes such a file. m_reportLock guards this bookkeeping, and m_fetchLock guards the stop flag
 * and the open range streams.
 */
#include "networking/actions/PVNCopyAction.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNStream.h"
#include "networking/actions/PVNCopyEntry.h"
#include "networking/actions/PVNEntryWriter.h"
#include "networking/actions/PVNFileRangeAction.h"

namespace portavo {
namespace {

Error stopped() {
    return Error(PVNetworkActionErrorDomain, PVNetworkActionError::Stopped,
                 "The copy was stopped.");
}

} // namespace

PVNCopyAction::PVNCopyAction(Path source, Path destination,
                             std::optional<PVNCopyPosition> restartPoint,
                             std::vector<std::string> excludedPaths, Dictionary options)
    : m_source(std::move(source)),
      m_destination(std::move(destination)),
      m_excludedPaths(std::move(excludedPaths)),
      m_options(std::move(options)),
      m_reached(std::move(restartPoint)) {}

std::vector<std::string> PVNCopyAction::failedPaths() const {
    return {m_failedPaths.begin(), m_failedPaths.end()};
}

std::string PVNCopyAction::description() const {
    return fmt::format("<{} {}: {} -> {}, {} excluded>", descriptionForActionID(actionID()),
                       uniqueID(), m_source, m_destination, m_excludedPaths.size());
}

Result<void> PVNCopyAction::sendActionWithSession(PVNNetworkSession& session) {
    // Must be set before the send: request() asks for ranges, and exchange() sets up their
    // fetching, only when there is a session. It is cleared afterwards so that a later
    // sendOverStream() does not use the session of this send.
    if (fetchesRanges())
        m_session = &session;
    Result<void> outcome = PVNAction::sendActionWithSession(session);
    m_session = nullptr;
    return outcome;
}

Value PVNCopyAction::request() const {
    Dictionary request{{"Source", Data{m_source.string()}}};
    if (m_session)
        put(request, "Ranges", true);
    Array excluded;
    for (const std::string& path : m_excludedPaths)
        excluded.emplace_back(Data{path});
    put(request, "Excluded", std::move(excluded));
    if (m_reached)
        put(request, "ResumeAfter", m_reached->toValue());
    if (!m_options.empty())
        put(request, "Options", m_options);
    return request;
}

Error PVNCopyAction::fatal(std::string message, std::optional<Error> cause) const {
    Error error(errorDomain(), 1, std::move(message));
    return cause ? error.causedBy(*cause) : error;
}

Result<void> PVNCopyAction::exchange(PVNStream& stream) {
    PVNEntryWriter::Callbacks callbacks{
        .translateOwner =
            [this](files::Owner owner, unsigned mode) {
                // Without a translation the item keeps the source's ids.
                return translatedOwner(owner, mode).value_or(owner);
            },
        .onProgress = [this](const std::string& path,
                             std::uint64_t bytes) { fileProgress(path, bytes); },
    };
    // Reports go out once, also over sends: an item that an earlier send wrote is not reported
    // again when a folder around it is written once more.
    // Files finish in any order within a batch, so what was reported is judged by where this
    // send began, and the send after a break resumes after the furthest item.
    const std::optional<PVNCopyPosition> resumedFrom = m_reached;
    callbacks.onFinished = [this, resumedFrom](const std::string& path, const files::Status& status,
                                               std::uint64_t size) {
        const auto position = PVNCopyPosition::of(path, status.isFolder());
        std::lock_guard lock(m_reportLock);
        // Ranged files are entered as files, hence the false. This comes before the early return
        // below, since a file that is done must not hold back others, whether or not it is
        // reported.
        m_unfinished.erase(PVNCopyPosition::of(path, false));
        if (resumedFrom && position <= *resumedFrom)
            return;
        // With b still being fetched, a finished c that follows it in the walk waits here.
        // Reporting c at once would move m_reached past b, and a send after a break would then
        // never bring b again.
        if (!m_unfinished.empty() && *m_unfinished.begin() < position) {
            m_deferred.push_back({path, status, size});
            m_reportsWaiting = m_deferred.size();
            return;
        }
        report(path, status, size);
        reportDeferred();
    };
    callbacks.onFailure = [this](const std::string& path, const Error& error) {
        std::lock_guard lock(m_reportLock);
        // A path that failed in an earlier send is already in the set, so the hook hears of it
        // only once.
        if (m_failedPaths.insert(path).second)
            fileFailed(path, error);
        // A failed file counts as dealt with, so the reports that waited for it can go out now.
        m_unfinished.erase(PVNCopyPosition::of(path, false));
        reportDeferred();
    };
    {
        std::lock_guard lock(m_reportLock);
        // A file left over from a send that broke off would otherwise hold back the reports of
        // this one.
        m_unfinished.clear();
        m_deferred.clear();
        m_reportsWaiting = 0;
    }
    if (m_session) {
        {
            std::lock_guard lock(m_fetchLock);
            // An earlier cancelFetches() leaves the flag set, and every range of this send would
            // then end as stopped.
            m_fetchStopped = false;
        }
        callbacks.fetchRange = [this](const std::string& path, std::uint64_t offset,
                                      std::uint64_t length, const RangeSink& sink) {
            return fetchRange(path, offset, length, sink);
        };
        callbacks.cancelFetches = [this] { cancelFetches(); };
    }

    auto writer = PVNEntryWriter::create(m_destination, std::move(callbacks));
    if (!writer) {
        Error error = fatal("The destination could not be written", writer.error());
        fatalError(error);
        return fail(error);
    }
    while (true) {
        if (isStopped())
            return fail(stopped());
        auto message = PVNActionMessage::receive(stream);
        if (!message)
            return fail(
                message.error().domain() == PVNStreamErrorDomain
                    ? noAnswer(message.error())
                    : fatal("The source sent something other than a copy", message.error()));
        switch (message->tag) {
        case PVNActionMessage::Tag::Entries: {
            const Value batch = TRY(message->value());
            for (const Value& value : batch.array()) {
                auto entry = PVNCopyEntry::fromValue(value);
                if (!entry) {
                    Error error = fatal("The source sent a damaged entry", entry.error());
                    fatalError(error);
                    return fail(error);
                }
                // The hook may change the entry, so it runs before the entry's path is noted or
                // written. A refusal skips this entry only, and the batch goes on.
                if (auto refusal = acceptEntry(*entry)) {
                    writer->refuse(entry->path, *refusal);
                    continue;
                }
                Result<void> written = makeRoomForReports(*writer);
                if (written && entry->ranged) {
                    // Entered before write(), because the file may finish on another thread. If it
                    // finished first, its erase would find nothing, and the late entry would hold
                    // back all later reports until the send ends.
                    std::lock_guard lock(m_reportLock);
                    m_unfinished.insert(PVNCopyPosition::of(entry->path, false));
                }
                if (written)
                    written = writer->write(std::move(*entry));
                if (!written) {
                    // A stop ends the ranges under way: that is the stop, not a failure.
                    if (isStopped())
                        return fail(stopped());
                    Error error = fatal("The copy could not go on", written.error());
                    fatalError(error);
                    return fail(error);
                }
            }
            break;
        }
        case PVNActionMessage::Tag::Data:
            // The offset can be dereferenced because receive() has refused Data messages without
            // one.
            if (auto written = writer->writeData(*message->dataOffset(), message->data());
                !written) {
                Error error = fatal("The copy could not go on", written.error());
                fatalError(error);
                return fail(error);
            }
            break;
        case PVNActionMessage::Tag::Answer: {
            // The answer ends what the source sends, but files may still be in progress, so the
            // writer finishes before the send can succeed. If that fails, the answer is not read
            // and the return code stays at -1.
            if (auto finished = writer->finish(); !finished)
                return fail(isStopped() ? stopped() : finished.error());
            (void)TRY(readAnswer(*message));
            return {};
        }
        default:
            return fail(fatal("The source sent something other than a copy"));
        }
    }
}

} // namespace portavo

namespace portavo {

void PVNCopyAction::report(const std::string& path, const files::Status& status,
                           std::uint64_t size) {
    const auto position = PVNCopyPosition::of(path, status.isFolder());
    // Moves forward only, so a report for an earlier position cannot set the restart point back.
    if (!m_reached || *m_reached < position)
        m_reached = position;
    fileFinished(path, status, size);
}

void PVNCopyAction::reportDeferred() {
    std::vector<Report> waiting;
    // The list is taken out whole and what must still wait is put back in its old order. With d as
    // the first unfinished file, a waiting c is reported and a waiting e is kept.
    for (Report& deferred : std::exchange(m_deferred, {})) {
        if (m_unfinished.empty() ||
            PVNCopyPosition::of(deferred.path, deferred.status.isFolder()) < *m_unfinished.begin())
            report(deferred.path, deferred.status, deferred.size);
        else
            waiting.push_back(std::move(deferred));
    }
    m_deferred = std::move(waiting);
    m_reportsWaiting = m_deferred.size();
}

Result<void> PVNCopyAction::makeRoomForReports(PVNEntryWriter& writer) {
    // Reads the atomic count without m_reportLock. Holding the lock while waiting would block the
    // callbacks that bring the count down.
    while (m_reportsWaiting >= reportsWaitingAtMost) {
        // A stop is asked for, not told, so it is asked again every little while.
        if (isStopped())
            return fail(stopped());
        // When the writer answers false, the entry is let through even with the count at its
        // limit, so the loop cannot spin.
        if (!TRY(writer.waitForOldestRangedFile(250ms)))
            return {};
    }
    return {};
}

Result<void> PVNCopyAction::fetchRange(const std::string& path, std::uint64_t offset,
                                       std::uint64_t length, const RangeSink& sink) {
    PVNNetworkSession* const session = m_session;
    if (!session)
        return fail(stopped());
    // A large file's data can take long to come, and a copy that is stopped stops it too.
    const RangeSink stopping = [&](std::uint64_t at, std::string_view bytes) -> Result<void> {
        if (isStopped())
            return fail(stopped());
        return sink(at, bytes);
    };
    PVNFileRangeAction range(m_source, path, offset, length, stopping);
    Error last(PVNStreamErrorDomain, PVNStreamError::NotConnected);
    for (int attempt = 1; attempt <= rangeAttempts; ++attempt) {
        {
            // Asked again at once on another link, and after that a little later.
            std::unique_lock lock(m_fetchLock);
            // The first two attempts run without a pause. The other 13 of the 15 wait up to 500 ms
            // each, 6.5 seconds at most in all, and cancelFetches() cuts a pause short.
            if (attempt > 2)
                m_fetchStop.wait_for(lock, 500ms, [&] { return m_fetchStopped; });
            if (m_fetchStopped)
                return fail(stopped());
        }
        auto stream = session->openBulkStream(static_cast<std::uint32_t>(range.actionID()));
        if (!stream) {
            last = stream.error();
            continue;
        }
        {
            // The flag is checked and the stream entered under one lock. A cancel thus either
            // comes first and is seen here, or comes later and finds the stream to close.
            std::lock_guard lock(m_fetchLock);
            if (m_fetchStopped)
                return fail(stopped());
            m_fetchStreams.insert(stream->get());
        }
        Result<void> sent = range.sendOverStream(**stream);
        {
            std::lock_guard lock(m_fetchLock);
            // Taken out before the stream is destroyed at the end of this round, so that
            // cancelFetches() never closes a dangling pointer.
            m_fetchStreams.erase(stream->get());
        }
        if (sent)
            return {};
        // Refused, or what the sink said: asking again changes nothing.
        if (!sent.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::NoAnswer))
            return sent;
        last = sent.error();
        PVNNetworkLog::info("A range of {} was cut off after {} of {} bytes: {}", path,
                            range.received(), length, last.description());
    }
    return fail(last);
}

void PVNCopyAction::cancelFetches() {
    std::lock_guard lock(m_fetchLock);
    // Set under the lock before the streams are closed, so a range that is cut off by this finds
    // the flag when it tries again and gives up.
    m_fetchStopped = true;
    for (PVNStream* stream : m_fetchStreams)
        stream->close();
    m_fetchStop.notify_all();
}

} // namespace portavo
