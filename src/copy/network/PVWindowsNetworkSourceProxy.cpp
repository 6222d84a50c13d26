#include "copy/network/PVWindowsNetworkSourceProxy.h"

#include "networking/PVNNetworkLog.h"
#include "networking/actions/windows/PVNWindowsDelegateAction.h"
#include "networking/actions/windows/PVNWindowsLogAction.h"
#include "networking/actions/windows/PVNWindowsSizingAction.h"
#include "networking/actions/windows/PVNWindowsSystemProfileAction.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVRequestEnums.h"
#include "utils/PVAnalyticsManager.h"
#include "windows/PVWindowsComponent.h"

namespace portavo {

namespace Keys = PVWindowsDelegateActionKeys;

std::shared_ptr<PVWindowsNetworkSourceProxy>
PVWindowsNetworkSourceProxy::create(std::shared_ptr<PVNNetworkSession> session) {
    return std::shared_ptr<PVWindowsNetworkSourceProxy>(
        new PVWindowsNetworkSourceProxy(std::move(session)));
}

PVWindowsNetworkSourceProxy::PVWindowsNetworkSourceProxy(std::shared_ptr<PVNNetworkSession> session)
    : PVNetworkSourceProxy(std::move(session)),
      m_messageQueue(Queue::serial("Windows agent messages")) {}

PVWindowsNetworkSourceProxy::~PVWindowsNetworkSourceProxy() = default;

bool PVWindowsNetworkSourceProxy::sendWindowsAction(PVNAction& action) {
    const auto id = static_cast<std::uint32_t>(action.actionID());
    const bool isAgentAction = id >= std::to_underlying(PVNActionID::WindowsSystemProfile) &&
                               id <= std::to_underlying(PVNActionID::WindowsPathInfo);
    if (!isAgentAction) {
        PVNNetworkLog::error("Attempted to send non-Windows action ({}) to Windows system: {}",
                             static_cast<std::int32_t>(id), action.description());
        return false;
    }
    return sendAction(action).has_value();
}

std::optional<Value> PVWindowsNetworkSourceProxy::systemProfile() {
    PVNNetworkLog::info("Sending SystemProfile rock");
    PVNWindowsSystemProfileAction action;
    if (!sendWindowsAction(action))
        return std::nullopt;
    Value profile = action.result();
    if (!profile.is(Value::Kind::Dictionary))
        return std::nullopt;
    return profile;
}

std::optional<std::uint64_t>
PVWindowsNetworkSourceProxy::sizeForComponent(const PVWindowsComponent& component) {
    const auto identifier = component.identifier();
    if (!identifier)
        return std::nullopt;
    PVNWindowsSizingAction action(*identifier);
    PVNNetworkLog::info("Sending component size rock for {}", component.description());
    if (!sendWindowsAction(action))
        return std::nullopt;
    return action.result()["result"].asUnsigned();
}

void PVWindowsNetworkSourceProxy::cancelSizing() {
    PVNNetworkLog::info("Sending cancel sizing rock");
    PVNWindowsSizingAction action = PVNWindowsSizingAction::cancelRequest();
    (void)sendWindowsAction(action);
}

void PVWindowsNetworkSourceProxy::dumpRemoteLog() {
    PVNNetworkLog::info("Dumping remote log");
    PVNWindowsLogAction action;
    if (sendWindowsAction(action))
        if (auto log = action.logText())
            PVNNetworkLog::info("Log of the Windows agent:\n{}", *log);
}

void PVWindowsNetworkSourceProxy::sendMessage(Dictionary message) {
    // The engine's listeners share one queue; a PC that is away must hold up none of them.
    m_messageQueue.async(
        [weak = std::weak_ptr(
             std::static_pointer_cast<PVWindowsNetworkSourceProxy>(shared_from_this())),
         message = std::move(message)] {
            if (auto self = weak.lock()) {
                PVNWindowsDelegateAction action(message);
                // The engine cancels the transfers, which stops the proxy's sending, before it
                // says that it is cancelling: the agent still hears of that, in one attempt.
                if (self->isCancelled()) {
                    if (!self->isDisconnected())
                        (void)self->sendOnce(action);
                    return;
                }
                (void)self->sendWindowsAction(action);
            }
        });
}

void PVWindowsNetworkSourceProxy::waitForMessages() {
    m_messageQueue.sync([] {});
}

void PVWindowsNetworkSourceProxy::traceTransferStatus(PVWindowsTransferStatus status) {
    PVAnalyticsManager::sharedManager()->traceMigrationTransferStatus(std::to_underlying(status));
}

void PVWindowsNetworkSourceProxy::sendCancellationStatus() {
    traceTransferStatus(PVWindowsTransferStatus::Cancelled);
}

void PVWindowsNetworkSourceProxy::engineStartedWithRequestUUID(const std::string& /*uuid*/,
                                                               PVRequestType /*migrationType*/) {
    sendMessage({{Keys::started, true}});
}

void PVWindowsNetworkSourceProxy::engineStatus(const std::string& key,
                                               const std::vector<std::string>& arguments) {
    sendMessage({{Keys::statusKey, key}, {Keys::arguments, Value::arrayOf(arguments)}});
}

void PVWindowsNetworkSourceProxy::engineProgressUpdate(const PVEngineProgressStatus& status) {
    if (!shouldSendProgressUpdate(status))
        return;
    const Dictionary progress = status.dictionary();
    Dictionary message;
    if (const Value& percent = lookUp(progress, PVEngineProgressUpdateOverallProgressKey);
        !percent.isNone())
        put(message, Keys::percentComplete, percent);
    if (const auto seconds =
            lookUp(progress, PVEngineProgressUpdateOverallTimeRemainingKey).asReal())
        put(message, Keys::minutesRemaining, *seconds / 60.0);
    if (const Value& rate = lookUp(progress, PVEngineProgressUpdateSmoothedSizeRateKey);
        !rate.isNone())
        put(message, Keys::transferRate, rate);
    if (const Value& items = lookUp(progress, PVEngineProgressUpdateOverallCompletedItemsKey);
        !items.isNone())
        put(message, Keys::itemsTransferred, items);
    sendMessage(std::move(message));
    setLastProgressUpdate(status);
}

void PVWindowsNetworkSourceProxy::migrationRequestCompletedState(
    PVRequestState /*completed*/, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    PVWindowsTransferStatus status = PVWindowsTransferStatus::Incomplete;
    if (advancingTo == PVRequestState::AwaitingShove ||
        advancingTo == PVRequestState::AwaitingReboot || advancingTo == PVRequestState::Done) {
        Dictionary message{{Keys::finished, true}};
        if (!errorsAndWarnings.empty())
            put(message, Keys::error, errorsAndWarnings.back().message());
        sendMessage(std::move(message));
        status = errorsAndWarnings.empty() ? PVWindowsTransferStatus::Finished
                                           : PVWindowsTransferStatus::Incomplete;
    } else if (isCancelled()) {
        status = PVWindowsTransferStatus::Cancelled;
    }
    if (clearStarted())
        traceTransferStatus(status);
}

void PVWindowsNetworkSourceProxy::engineStateChanged(PVEngineState state) {
    if (state != PVEngineState::Canceling)
        return;
    sendMessage({{Keys::cancelled, true}});
    if (clearStarted())
        sendCancellationStatus();
}

} // namespace portavo
