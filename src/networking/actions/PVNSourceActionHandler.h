#pragma once

#include "networking/PVHaulwayServer.h"
#include "networking/PVNStream.h"
#include "platform/files/Path.h"

namespace portavo {

/// The source's end of every action: what a PVHaulwayServer does with the streams of its peer.
/// Thread-safe.
// TODO(network): answer the actions.
class PVNSourceActionHandler final : public PVNStreamHandler {
public:
    /// Serves the system whose root is `sourcePath`, as a server of that protocol version, and
    /// passes on what the peer tells of its migration.
    PVNSourceActionHandler(const Path& /*sourcePath*/, std::uint64_t /*protocolVersion*/,
                           const PVHaulwayServer::StatusBlock& /*reportStatus*/) {}

    void handleStream(PVNStream& /*stream*/) override {}
};

} // namespace portavo
