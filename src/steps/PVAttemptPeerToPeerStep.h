#pragma once

#include "engine/PVMigrationEngineStep.h"

namespace portavo {

/// The time that the process phase is expected to take when a switch is attempted.
inline constexpr Seconds PVWirelessSoftAPAttemptTimeout = 30s;

/// Before any data moves, tries to put a network source and this computer onto a direct wireless
/// link. The attempt never fails the run: its outcome goes only into the report and the analytics,
/// and the copying steps use whatever link is in place afterwards.
class PVAttemptPeerToPeerStep : public PVMigrationEngineStep {
public:
    using PVMigrationEngineStep::PVMigrationEngineStep;

    std::string_view className() const override { return "PVAttemptPeerToPeerStep"; }
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    /// Blocks for as long as the wireless controller's attempt takes.
    Result<void> process() override;

    /// The source is another computer on the network, and the user default
    /// "PortavoDisableSoftAP" does not forbid it.
    bool shouldAttemptSoftAP() const;
};

} // namespace portavo
