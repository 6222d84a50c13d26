#pragma once

#include "networking/PVNStream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace portavo {

/// The session with another computer, over as many connections as it takes. Thread-safe.
// TODO(network): connecting and pairing.
class PVNNetworkSession {
public:
    /// Opens a stream to the server's handler on the active connection, without waiting for the
    /// other end. Fails with NotConnected while there is none.
    Result<std::unique_ptr<PVNStream>> openStream(std::uint32_t actionID);

    /// The version that the source announced.
    std::uint64_t protocolVersion() const { return m_protocolVersion; }
    void setProtocolVersion(std::uint64_t version) { m_protocolVersion = version; }

    /// Drops the link in use, as if it had broken. The session carries on over another.
    void closeActiveConnection();

    std::uint64_t numberOfNetworkConfigurationChanges() const { return m_configurationChanges; }
    std::uint64_t numberOfNetworkChanges() const { return m_networkChanges; }
    std::uint64_t numberOfDisconnects() const { return m_disconnects; }

private:
    std::atomic<std::uint64_t> m_protocolVersion = 1;
    std::atomic<std::uint64_t> m_configurationChanges = 0;
    std::atomic<std::uint64_t> m_networkChanges = 0;
    std::atomic<std::uint64_t> m_disconnects = 0;
};

} // namespace portavo
