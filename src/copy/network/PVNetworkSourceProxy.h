#pragma once

#include "service/protocol/MigrationProgressEventsListener.h"

#include <atomic>

namespace portavo {

/// The daemon's handle on the session with a source computer. As a listener of the engine it
/// relays the progress to that computer. Thread-safe.
// TODO(network): actions, requests and the relay.
class PVNetworkSourceProxy : public MigrationProgressEventsListener {
public:
    /// Stops all sending until resume().
    void cancel() { m_cancelled = true; }
    void resume() { m_cancelled = false; }
    bool isCancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled = false;
};

} // namespace portavo
