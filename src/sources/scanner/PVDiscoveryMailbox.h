#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Semaphore.h"

#include <deque>
#include <functional>

namespace portavo {

/// Hands what a browser's threads report to the loop of its discovery plug-in, so that the
/// callbacks run there, one after the other, in the order they came. post() may be called from
/// any thread; the loop runs on one.
class PVDiscoveryMailbox {
public:
    /// Queues the callback and wakes the loop.
    void post(std::function<void()> callback);
    /// Wakes the loop, so that it asks again whether it is still wanted. It may outlive the
    /// mailbox.
    std::function<void()> waker() const {
        return [wake = m_wake] { wake.signal(); };
    }
    /// Runs what is posted while `wanted` answers true, asking it at least once a second.
    void runWhile(const std::function<bool()>& wanted);
    /// Drops what is still posted.
    void clear();

private:
    Semaphore m_wake;
    Guarded<std::deque<std::function<void()>>> m_posted;
};

} // namespace portavo
