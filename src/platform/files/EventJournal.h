#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <optional>

/// Tells whether anything in a tree has changed since some moment. Linux keeps no history of
/// changes, so an event's id is its time in nanoseconds, and a replay is a walk that reads change
/// times. Thread-safe.
namespace portavo::files::journal {

using EventId = std::uint64_t;

/// No change made before the call has a higher id, and every change after it has.
EventId currentEventId();

/// The changes at and below one folder.
class Stream {
public:
    /// Fails if there is nothing at that path.
    static Result<Stream> create(const Path& folder, EventId since);

    /// The stream's own id if nothing has changed, else one that covers every change so far.
    /// None if the time ran out. Fails if a part of the tree cannot be read.
    Result<std::optional<EventId>> replay(Seconds limit) const;

private:
    Stream(Path folder, EventId since) : m_folder(std::move(folder)), m_since(since) {}

    Path m_folder;
    EventId m_since;
};

} // namespace portavo::files::journal
