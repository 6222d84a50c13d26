/*
 * Passes callbacks from many threads to one loop through a guarded queue and a semaphore.
 */
#include "sources/scanner/PVDiscoveryMailbox.h"

namespace portavo {

void PVDiscoveryMailbox::post(std::function<void()> callback) {
    m_posted.with([&](auto& posted) { posted.push_back(std::move(callback)); });
    m_wake.signal();
}

void PVDiscoveryMailbox::runWhile(const std::function<bool()>& wanted) {
    while (wanted()) {
        (void)m_wake.waitFor(1s);
        // Each callback is taken out under the lock but run outside it, so it may itself call
        // post().
        while (auto callback = m_posted.with([](auto& posted) -> std::function<void()> {
            if (posted.empty())
                return {};
            auto next = std::move(posted.front());
            posted.pop_front();
            return next;
        }))
            callback();
    }
}

void PVDiscoveryMailbox::clear() {
    m_posted.with([](auto& posted) { posted.clear(); });
}

} // namespace portavo
