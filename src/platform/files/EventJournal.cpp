#include "platform/files/EventJournal.h"

#include "platform/files/Walker.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace portavo::files::journal {
namespace {

EventId idOf(std::int64_t seconds, std::int64_t nanoseconds) {
    return static_cast<EventId>(std::max<std::int64_t>(seconds, 0)) * 1'000'000'000 +
           static_cast<EventId>(nanoseconds);
}

EventId timeOf(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return idOf(time.tv_sec, time.tv_nsec);
}

} // namespace

EventId currentEventId() {
    // Files are stamped from the coarse clock, which lags by up to a tick. Until it has passed
    // this moment, a later change could get an earlier stamp. The clock may be set back meanwhile.
    EventId now = timeOf(CLOCK_REALTIME);
    while (timeOf(CLOCK_REALTIME_COARSE) <= now) {
        std::this_thread::sleep_for(1ms);
        now = std::min(now, timeOf(CLOCK_REALTIME));
    }
    return now;
}

Result<Stream> Stream::create(const Path& folder, EventId since) {
    TRY(status(folder));
    return Stream(folder, since);
}

Result<std::optional<EventId>> Stream::replay(Seconds limit) const {
    // With the clock set back, a change no longer shows by its time.
    if (m_since > timeOf(CLOCK_REALTIME))
        return currentEventId();

    const Clock::TimePoint start = Clock::now();
    Walker walker(m_folder);
    while (const Walker::Entry* entry = walker.next()) {
        if (entry->error)
            return fail(*entry->error);
        const Timestamp changed = entry->status.changed;
        if (idOf(changed.seconds, changed.nanoseconds) > m_since)
            return currentEventId();
        if (Clock::since(start) > limit)
            return std::nullopt;
    }
    return m_since;
}

} // namespace portavo::files::journal
