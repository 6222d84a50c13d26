#pragma once

#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDDebugProtocol.h"

namespace portavo {

/// The endpoint of Debug, for the superuser: switches that last until the daemon exits. It offers
/// none of the common operations.
///
/// The client's calls run on the connection's queue.
class PVDDebugCommands_QPCClientConnection final : public PVDQPCClientConnection,
                                                   public PVDDebugProtocol {
public:
    static std::shared_ptr<PVDDebugCommands_QPCClientConnection> create();

    void exportOn(ipc::Connection& connection) override;

    // PVDDebugProtocol
    void disableIdleExit() override;
    void delayLumendexIndexing() override;
    void forceSlowEnumeration() override;
    void allowLocalNetworkServer() override;
    void interfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply)
        override;

protected:
    std::string_view className() const override { return "PVDDebugCommands_QPCClientConnection"; }

private:
    PVDDebugCommands_QPCClientConnection() = default;
};

} // namespace portavo
