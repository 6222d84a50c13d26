#include "accounts/steps/PVMigrateGuestAccountStep.h"

#include "engine/request/PVMigrationRequest.h"
#include "platform/directory/AccountAdministration.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::string_view onOrOff(bool on) {
    return on ? "On" : "Off";
}

} // namespace

Seconds PVMigrateGuestAccountStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    return phase == PVStepPhase::Process ? 1s : 0s;
}

Result<void> PVMigrateGuestAccountStep::process() {
    TRY(PVMigrationEngineStep::process());
    const auto request = migrationRequest();
    if (!request)
        return {};
    const auto administration = AccountAdministration::shared();
    const bool wasOn = request->guestWasOn.get();
    const bool isOn = administration->isGuestEnabled();
    PVLogging::info("Guest Migration: Guest account on Source was {}", onOrOff(wasOn));
    PVLogging::info("Guest Migration: Guest account on Current system is {}", onOrOff(isOn));
    if (wasOn == isOn)
        return {};

    PVLogging::info("Guest Migration: State doesn't match.");
    if (const Result<void> right =
            administration->obtainRight(AccountAdministration::configureDirectoryRight,
                                        AccountAdministration::Interaction::NotAllowed);
        !right) {
        PVLogging::error("Guest Migration: Unable to obtain rights: {}", right.error());
        return {};
    }
    if (!administration->authenticate()) {
        PVLogging::error("Guest Migration: Authorization failed!");
        return {};
    }
    PVLogging::info("Guest Migration: {} Guest Account (Authorized)",
                    wasOn ? "Enabling" : "Disabling");
    if (const Result<void> switched = administration->setGuestEnabled(wasOn); !switched)
        PVLogging::error("Guest Migration: Could not switch the guest account: {}",
                         switched.error());
    return {};
}

} // namespace portavo
