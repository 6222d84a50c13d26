#include "steps/PVAttemptPeerToPeerStep.h"

#include "engine/report/PVMigrationReport.h"
#include "engine/report/PVUsageTracing.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Preferences.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/network/PVWirelessController.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::shared_ptr<PVSystem_Daemon> sourceOf(const PVMigrationRequest* request) {
    return request ? request->sourceSystem.get() : nullptr;
}

void recordAttempt(bool attempted, std::optional<Error> error) {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    tracing.attemptedSWAP = attempted;
    tracing.swapError.set(std::move(error));
}

} // namespace

bool PVAttemptPeerToPeerStep::shouldAttemptSoftAP() const {
    const auto source = sourceOf(migrationRequest().get());
    return source && source->isNetworkSystem() &&
           !Preferences::standard().value("PortavoDisableSoftAP").isTrue();
}

Seconds PVAttemptPeerToPeerStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    if (phase != PVStepPhase::Process || !shouldAttemptSoftAP())
        return 0s;
    const auto source = sourceOf(migrationRequest().get());
    return source && source->shouldSwitchToAccessPoint() ? PVWirelessSoftAPAttemptTimeout : 0s;
}

Result<void> PVAttemptPeerToPeerStep::process() {
    TRY(PVMigrationEngineStep::process());
    if (!shouldAttemptSoftAP())
        return {};
    const auto source = sourceOf(migrationRequest().get());
    if (!source)
        return {};

    if (!source->shouldSwitchToAccessPoint()) {
        PVLogging::info(
            "Not attempting switch to Soft-AP; currently connected via a better connection.");
        recordAttempt(false, std::nullopt);
        return {};
    }

    const Result<void> switched =
        PVWirelessController::sharedController().attemptAccessPointAssocationWithSystem(*source);
    if (switched) {
        PVMigrationReport::sharedReport().note("Switched to Soft-AP");
        recordAttempt(true, std::nullopt);
    } else {
        PVLogging::warning("Unable to switch both source/target Dral to use Soft-AP: {}",
                           switched.error());
        PVMigrationReport::sharedReport().note("Failed to switch to Soft-AP");
        recordAttempt(true, switched.error());
    }
    return {};
}

} // namespace portavo
