#pragma once

#include "networking/PVNetworkInterfaceType.h"

#include <atomic>
#include <memory>
#include <string>

namespace portavo {

class PVNStreamMultiplexer;

/// One link of a session to its peer: one network path, with the streams that run over it.
/// Sessions report them to their delegate; two reports name the same link when they hold the
/// same object. Thread-safe.
class PVNConnection {
public:
    PVNConnection(std::shared_ptr<PVNStreamMultiplexer> multiplexer, std::string localAddress,
                  std::string remoteAddress, PVNetworkInterfaceType localInterfaceType);

    /// What this end and the peer's end are plugged into. The peer's is what it said, and
    /// None until it has.
    PVNetworkInterfaceType localInterfaceType() const { return m_localInterfaceType; }
    PVNetworkInterfaceType remoteInterfaceType() const { return m_remoteInterfaceType; }
    void setRemoteInterfaceType(PVNetworkInterfaceType type) { m_remoteInterfaceType = type; }

    /// The throughput last measured, in MiB per second; 0 before it has been.
    double sample() const { return m_sample; }
    void setSample(double sample) { m_sample = sample; }

    const std::string& localAddress() const { return m_localAddress; }
    const std::string& remoteAddress() const { return m_remoteAddress; }
    /// For the log.
    std::string description() const;

    bool isOpen() const;
    const std::shared_ptr<PVNStreamMultiplexer>& multiplexer() const { return m_multiplexer; }

private:
    const std::shared_ptr<PVNStreamMultiplexer> m_multiplexer;
    const std::string m_localAddress;
    const std::string m_remoteAddress;
    const PVNetworkInterfaceType m_localInterfaceType;
    std::atomic<PVNetworkInterfaceType> m_remoteInterfaceType = PVNetworkInterfaceType::None;
    std::atomic<double> m_sample = 0;
};

} // namespace portavo
