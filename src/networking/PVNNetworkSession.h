#pragma once

#include <atomic>
#include <cstdint>

namespace portavo {

/// The session with another computer, over as many connections as it takes. Thread-safe.
// TODO(network): connecting, pairing and sending.
class PVNNetworkSession {
public:
    std::uint64_t numberOfNetworkConfigurationChanges() const { return m_configurationChanges; }
    std::uint64_t numberOfNetworkChanges() const { return m_networkChanges; }
    std::uint64_t numberOfDisconnects() const { return m_disconnects; }

private:
    std::atomic<std::uint64_t> m_configurationChanges = 0;
    std::atomic<std::uint64_t> m_networkChanges = 0;
    std::atomic<std::uint64_t> m_disconnects = 0;
};

} // namespace portavo
