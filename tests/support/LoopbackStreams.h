#pragma once

#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/PVNStream.h"
#include "networking/actions/PVNSourceActionHandler.h"

#include <atomic>
#include <memory>
#include <utility>

namespace portavo::test {

/// Two connected ends of a stream inside this process, with the flow control of a real one: a
/// sender waits while the other end holds more than a few megabytes. `cutAfter` messages from the
/// server, the link breaks: both ends fail with LinkLost, as when a cable is pulled.
std::pair<std::unique_ptr<PVNStream>, std::unique_ptr<PVNStream>>
makeStreamPair(std::uint32_t actionID, std::optional<std::size_t> cutAfter = {});

/// Runs an action against a handler, each end on its own thread, as a session and a server would.
Result<void> runAgainst(PVNStreamHandler& handler, PVNAction& action,
                        std::optional<std::size_t> cutAfter = {});

/// A proxy whose actions go straight to a handler.
class LoopbackProxy final : public PVNetworkSourceProxy {
public:
    static std::shared_ptr<LoopbackProxy> create(std::shared_ptr<PVNSourceActionHandler> handler,
                                                 std::uint64_t protocolVersion);

    int sends() const { return m_sends; }

private:
    LoopbackProxy(std::shared_ptr<PVNNetworkSession> session,
                  std::shared_ptr<PVNSourceActionHandler> handler);
    Result<void> sendOnce(PVNAction& action) override;

    std::shared_ptr<PVNSourceActionHandler> m_handler;
    std::atomic<int> m_sends = 0;
};

} // namespace portavo::test
