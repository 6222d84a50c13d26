#pragma once

// The state behind each of the manager's services. Only its own source files include this.

#include "engine/manager/PVManager.h"
#include "paths/PVPathSet.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Timer.h"
#include "platform/security/IntegrityProtection.h"
#include "platform/system/SearchIndex.h"

#include <mutex>

namespace portavo {

struct PVManager::Suppressions {
    /// Only on the main queue.
    int holdCount = 0;
    /// Serial, so that a release never overtakes the hold that it ends.
    const Queue switchQueue = Queue::serial("systemHold");

    const Queue backloreQueue = Queue::serial("backloreSuppress");
    const Queue throttlingQueue = Queue::serial("throttlingSuppress");
    const Queue suScanQueue = Queue::serial("suScanSuppress");

    // Only on the switch queue. Each is there while its suppression is in force.
    std::optional<Timer> backloreTimer;
    std::optional<Timer> suScanTimer;
    std::optional<Event> throttlingAllowed;
};

struct PVManager::Lumendex {
    /// Carries the calls into the session, in the order in which the copy engine made them.
    const Queue indexQueue = Queue::serial("Lumendex Indexing");
    Guarded<std::shared_ptr<SearchIndex::CopySession>> session;
    std::atomic<bool> suspended = false;
    std::atomic<bool> skipIndexing = false;
    std::atomic<std::uint64_t> secondsSpentWaiting = 0;
    /// When the last file handed to the session was done with, as a sign of the index's pace.
    Guarded<std::optional<Clock::TimePoint>> lastHeartbeat;
};

struct PVManager::Defense {
    Guarded<PathSet> quinvoLocations;
    Guarded<PathSet> userLocations;
    std::once_flag firstUseOfRules;
    Guarded<std::shared_ptr<const IntegrityProtection::Rules>> rules;
};

} // namespace portavo
