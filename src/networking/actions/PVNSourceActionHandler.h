#pragma once

#include "networking/PVHaulwayServer.h"
#include "networking/PVNStream.h"
#include "networking/actions/PVNSourceRoot.h"
#include "networking/actions/source/PVNSourceQueries.h"
#include "platform/files/Anchor.h"
#include "platform/files/Path.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace portavo {

/// The source's end of every action: what a PVHaulwayServer does with the streams of its peer.
/// It answers for one root and only ever reads there; each path that the peer names is clamped
/// to the root. Thread-safe: every stream runs on a thread of its own.
class PVNSourceActionHandler final : public PVNStreamHandler {
public:
    /// Serves the system whose root is `sourcePath`, as a server of that protocol version, and
    /// passes on what the peer tells of its migration.
    PVNSourceActionHandler(const Path& sourcePath, std::uint64_t protocolVersion,
                           const PVHaulwayServer::StatusBlock& reportStatus);

    void handleStream(PVNStream& stream) override;

private:
    Result<void> handle(PVNStream& stream, const Value& request);
    /// Whether this version has the action; the peer is told so when not.
    bool serves(std::uint32_t actionID) const;
    Result<void> reportStatus(PVNStream& stream, const Value& request);

    /// Links in a root that is no anchor of its own stay inside it too.
    std::optional<files::Anchor> m_confinement;
    const PVNSourceRoot m_root;
    const PVNSourceQueries m_queries;
    const std::uint64_t m_protocolVersion;
    const PVHaulwayServer::StatusBlock m_reportStatus;
    /// Status actions may come in any order: once the migration has ended, no late progress
    /// report says otherwise until the next one starts.
    std::atomic<bool> m_migrationEnded = false;
};

} // namespace portavo
