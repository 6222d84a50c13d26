/*
 * Keeps what is known of one link and leaves the question whether it is open to the multiplexer.
 */
#include "networking/PVNConnection.h"

#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/Format.h"

namespace portavo {

PVNConnection::PVNConnection(std::shared_ptr<PVNStreamMultiplexer> multiplexer,
                             std::string localAddress, std::string remoteAddress,
                             PVNetworkInterfaceType localInterfaceType)
    : m_multiplexer(std::move(multiplexer)),
      m_localAddress(std::move(localAddress)),
      m_remoteAddress(std::move(remoteAddress)),
      m_localInterfaceType(localInterfaceType) {}

// Prints the interface types as their numbers; the peer's is that of None until
// setRemoteInterfaceType() is called.
std::string PVNConnection::description() const {
    return fmt::format("<{} ({}) -> {} ({}), {:.1f} MiB/s>", m_localAddress,
                       static_cast<int>(localInterfaceType()), m_remoteAddress,
                       static_cast<int>(remoteInterfaceType()), sample());
}

// The multiplexer must not be null.
bool PVNConnection::isOpen() const {
    return m_multiplexer->isOpen();
}

} // namespace portavo
