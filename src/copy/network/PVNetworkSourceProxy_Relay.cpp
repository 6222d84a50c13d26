#include "copy/network/PVNetworkSourceProxy.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/actions/PVNMigrationInfoAction.h"
#include "networking/actions/PVNStatusAction.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVMigrationClientError.h"
#include "service/protocol/PVRequestEnums.h"
#include "utils/PVAnalyticsManager.h"

namespace portavo {

void PVNetworkSourceProxy::engineStartedWithRequestUUID(const std::string& uuid,
                                                        PVRequestType migrationType) {
    PVHaulwaySSL::persistKeychainAndCertificates(false);
    PVNMigrationInfoAction advisory;
    advisory.setMigrationRequestType(std::to_underlying(migrationType));
    advisory.setMigrationRequestUUID(uuid);
    PVNNetworkLog::info("Migration Engine start advisory for Request UUID: {}", uuid);
    // On the engine's thread: the run waits here until the link is back or the run is cancelled.
    (void)sendAction(advisory);
}

void PVNetworkSourceProxy::engineProgressUpdate(const PVEngineProgressStatus& status) {
    StatusText text{
        .text = status.phaseDescription,
        .arguments = Array{status.toValue()},
        .minutesRemaining = status.overallTimeRemaining
                                ? std::optional<double>(status.overallTimeRemaining->count() / 60.0)
                                : std::nullopt,
        .percentDone = static_cast<double>(status.overallProgress),
        .errorsAndWarnings = std::nullopt,
    };
    std::lock_guard lock(m_progressLock);
    m_pendingProgress = std::move(text);
    if (std::exchange(m_isSendingProgress, true))
        return;
    Queue::global().async([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->sendNewestProgress();
    });
}

void PVNetworkSourceProxy::sendNewestProgress() {
    while (true) {
        StatusText text;
        {
            std::lock_guard lock(m_progressLock);
            if (!m_pendingProgress) {
                m_isSendingProgress = false;
                return;
            }
            text = std::move(*m_pendingProgress);
            m_pendingProgress.reset();
        }
        PVNStatusAction action;
        action.setText(text.text);
        action.setArguments(text.arguments);
        action.setTimeRemaining(text.minutesRemaining);
        action.setPercentDone(text.percentDone);
        (void)sendAction(action);
    }
}

void PVNetworkSourceProxy::sendStatusText(StatusText status) {
    Queue::global().async([weak = weak_from_this(), status = std::move(status)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        PVNStatusAction action;
        action.setText(std::move(status.text));
        action.setArguments(std::move(status.arguments));
        action.setTimeRemaining(status.minutesRemaining);
        action.setPercentDone(status.percentDone);
        action.setErrorsAndWarnings(std::move(status.errorsAndWarnings));
        (void)self->sendAction(action);
    });
}

void PVNetworkSourceProxy::migrationRequestCompletedState(
    PVRequestState /*completed*/, PVRequestState advancingTo,
    const std::vector<Error>& errorsAndWarnings) {
    PVTransferStatus status = PVTransferStatus::Completed;
    if (advancingTo < PVRequestState::AwaitingShove) {
        status = m_cancelled ? PVTransferStatus::Cancelled : PVTransferStatus::Failed;
    } else {
        bool known = false;
        bool other = false;
        bool isOutOfSpace = false;
        std::vector<Error> toSend;
        for (const Error& error : errorsAndWarnings) {
            (m_errorCodes.contains(error.code()) ? known : other) = true;
            if (hasCode(error, PVMigrationClientError::OutOfSpace)) {
                isOutOfSpace = true;
                break;
            }
            if (!hasCode(error, PVMigrationClientError::FDEWarning))
                toSend.push_back(error);
        }
        status = known   ? PVTransferStatus::Failed
                 : other ? PVTransferStatus::CompletedWithIssues
                         : PVTransferStatus::Completed;
        if (!isOutOfSpace) {
            PVNNetworkLog::info("Informing Source that its job is done.");
            sendStatusText({.errorsAndWarnings = std::move(toSend)});
        }
    }
    if (m_started.exchange(false))
        traceTransferStatus(status);
}

void PVNetworkSourceProxy::sourceDralInterfaceTypeChanged(const std::string& name,
                                                          PVConnectionMethod type,
                                                          PVConnectionFamilyIconType icon) {
    Queue::global().async([weak = weak_from_this(), name, type, icon] {
        auto self = weak.lock();
        if (!self)
            return;
        PVNStatusAction action;
        action.setSourceInterfaceTypeString(name);
        action.setSourceInterfaceType(type);
        action.setSourceInterfaceIconType(icon);
        (void)self->sendAction(action);
    });
}

void PVNetworkSourceProxy::sendCancellationStatus() {
    traceTransferStatus(PVTransferStatus::Cancelled);
}

void PVNetworkSourceProxy::traceTransferStatus(PVTransferStatus status) {
    PVAnalyticsManager::sharedManager()->traceMigrationTransferStatus(std::to_underlying(status));
}

bool PVNetworkSourceProxy::shouldSendProgressUpdate(const PVEngineProgressStatus& status) const {
    const auto last = m_lastProgressUpdate.get();
    if (!last)
        return true;
    if (status.overallProgress != last->overallProgress)
        return true;
    const auto wholeSeconds = [](const PVEngineProgressStatus& update) {
        return update.overallTimeRemaining
                   ? static_cast<std::int64_t>(update.overallTimeRemaining->count())
                   : std::int64_t{0};
    };
    return std::abs(wholeSeconds(status) - wholeSeconds(*last)) >= 60;
}

void PVNetworkSourceProxy::setLastProgressUpdate(std::optional<PVEngineProgressStatus> status) {
    m_lastProgressUpdate.set(std::move(status));
}

} // namespace portavo
