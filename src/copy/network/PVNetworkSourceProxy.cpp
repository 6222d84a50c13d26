#include "copy/network/PVNetworkSourceProxy.h"

#include "engine/report/PVUsageTracing.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/actions/PVNLadoAction.h"
#include "networking/actions/PVNQarAction.h"
#include "networking/actions/PVNWirelessInfoAction.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Text.h"
#include "service/protocol/PVMigrationClientError.h"

#include <algorithm>
#include <regex>

namespace portavo {
namespace {

using Code = PVNetworkSourceProxyError;

constexpr Seconds connectionSlice = 1s;
constexpr Seconds retryDelay = 0.5s;

std::string_view typeName(const PVNAction& action) {
    return PVNAction::descriptionForActionID(action.actionID());
}

Error proxyError(Code code, std::string message) {
    return Error(PVNetworkSourceProxyErrorDomain, code, std::move(message));
}

std::string causeMarker(std::string_view domain, std::int64_t code) {
    return fmt::format("{} - {}", domain, code);
}

} // namespace

std::shared_ptr<PVNetworkSourceProxy>
PVNetworkSourceProxy::create(std::shared_ptr<PVNNetworkSession> session) {
    return std::shared_ptr<PVNetworkSourceProxy>(new PVNetworkSourceProxy(std::move(session)));
}

PVNetworkSourceProxy::PVNetworkSourceProxy(std::shared_ptr<PVNNetworkSession> session)
    : m_session(std::move(session)),
      m_errorCodes{std::to_underlying(PVMigrationClientError::FatalError),
                   std::to_underlying(PVMigrationClientError::UserCancelled),
                   std::to_underlying(PVMigrationClientError::OutOfSpace),
                   std::to_underlying(PVMigrationClientError::ShoveFailed),
                   std::to_underlying(PVMigrationClientError::WatchdogTriggered)},
      m_actionQueue(Queue::serial("action-queue")) {
    m_connected.set();
}

PVNetworkSourceProxy::~PVNetworkSourceProxy() = default;

void PVNetworkSourceProxy::setConnected(bool connected) {
    m_started = m_started || connected;
    m_actionQueue.async([weak = weak_from_this(), connected] {
        auto self = weak.lock();
        if (!self || self->m_disconnected != connected)
            return;
        PVNNetworkLog::info("{} actions.", connected ? "Resuming sending" : "Suspending sending");
        self->m_disconnected = !connected;
        if (connected)
            self->m_connected.set();
        else
            self->m_connected.reset();
    });
}

bool PVNetworkSourceProxy::isDisconnected() const {
    return m_actionQueue.sync([this] { return m_disconnected; });
}

Result<void> PVNetworkSourceProxy::waitForConnection() {
    bool hasLoggedSuspension = false;
    while (true) {
        const bool disconnected = isDisconnected();
        if (m_cancelled) {
            Error error = proxyError(Code::Cancelled, "Action queue cancelled.");
            PVNNetworkLog::info("Error: Could not establish connection: {}", error.description());
            return fail(error);
        }
        if (!disconnected)
            break;
        if (!std::exchange(hasLoggedSuspension, true))
            PVNNetworkLog::info("Connection status: {} - Action queue suspended", "disconnected");
        // A slice at a time, so that a cancel ends the wait within one.
        m_connected.waitFor(connectionSlice);
    }
    if (hasLoggedSuspension)
        PVNNetworkLog::info("Connection status: {}", "connected");
    return {};
}

std::optional<std::string>
PVNetworkSourceProxy::cummulativeDescriptionFromError(const std::optional<Error>& error) {
    if (!error)
        return std::nullopt;
    std::string history;
    for (const Error* cause = &*error; cause; cause = cause->underlying()) {
        const Value& message = lookUp(cause->userInfo(), Error::messageKey);
        history += fmt::format("{} - {} - {} |", cause->domain(), cause->code(),
                               message.asString().value_or("(null)"));
    }
    return history;
}

bool PVNetworkSourceProxy::hasUnderlyingError(std::int64_t code, std::string_view domain,
                                              const Error& error) {
    const auto history = lookUp(error.userInfo(), PVUsageTracerErrorString).asString();
    return history && history->contains(causeMarker(domain, code));
}

Error PVNetworkSourceProxy::actionFailed(const PVNAction& action, const Error& cause) const {
    const std::string text =
        fmt::format("Failed to execute {} action (v{}) | Description: {} | Error description: {}",
                    typeName(action), protocolVersion(), action.description(),
                    cummulativeDescriptionFromError(cause).value_or(""));
    return proxyError(Code::ActionFailed, text)
        .with(PVUsageTracerErrorString, text)
        .causedBy(cause);
}

Result<void> PVNetworkSourceProxy::sendAction(PVNAction& action) {
    Result<void> outcome;
    int attempt = 1;
    for (;; ++attempt) {
        const bool isBulk =
            action.actionID() == PVNActionID::Qar || action.actionID() == PVNActionID::Pathing;
        if (isBulk)
            PVNNetworkLog::info("Sending action (ID: {}, type: {}) - attempt #{}/{}\n{}",
                                action.uniqueID(), typeName(action), attempt, maximumAttempts,
                                action.description());
        else
            PVNNetworkLog::verbose("Sending action (ID: {}, type: {}) - attempt #{}/{}",
                                   action.uniqueID(), typeName(action), attempt, maximumAttempts);

        if (auto connected = waitForConnection(); !connected) {
            outcome = fail(actionFailed(action, connected.error()));
            break;
        }
        PVNNetworkLog::verbose("Established connection to send actionID: {}", action.uniqueID());
        outcome = sendOnce(action);
        if (outcome) {
            if (auto left = action.error())
                outcome = fail(*left);
            break;
        }
        PVNNetworkLog::error("FAILED: To send action: {} (attempt #{}/{}) due to error: {}",
                             action.description(), attempt, maximumAttempts,
                             outcome.error().description());
        // An action that its caller stopped, that the source does not serve, or whose answer
        // came whole but could not be read, is not sent again: the answer would be the same.
        const bool isFinal =
            outcome.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Stopped) ||
            outcome.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Refused) ||
            outcome.error().is(PVNetworkActionErrorDomain, PVNetworkActionError::Malformed);
        if (attempt == maximumAttempts || isFinal) {
            outcome = fail(actionFailed(action, outcome.error()));
            break;
        }
        // A cancel cuts the pause short; the next wait for the connection then fails at once.
        m_cancelledEvent.waitFor(retryDelay);
    }
    return judge(action, std::move(outcome), attempt);
}

Result<void> PVNetworkSourceProxy::sendOnce(PVNAction& action) {
    return action.sendActionWithSession(*m_session);
}

Result<void> PVNetworkSourceProxy::judge(PVNAction& action, Result<void> outcome, int attempt) {
    const auto logFailure = [&](const Error& error) {
        PVNNetworkLog::info(
            "Failed to send action (ID: {}, type: {}) - (attempt #{}/{}) - error: {}",
            action.uniqueID(), typeName(action), attempt, maximumAttempts, error.description());
    };
    const std::optional<Error> error =
        outcome ? std::nullopt : std::optional<Error>(outcome.error());
    if (error && (hasUnderlyingError(std::to_underlying(Code::NoPort),
                                     PVNetworkSourceProxyErrorDomain, *error) ||
                  hasUnderlyingError(std::to_underlying(Code::Cancelled),
                                     PVNetworkSourceProxyErrorDomain, *error))) {
        logFailure(*error);
        return outcome;
    }

    if (auto* archive = dynamic_cast<PVNQarAction*>(&action);
        archive && !archive->failedPaths().empty()) {
        std::vector<std::string> remaining = archive->failedPaths();
        std::vector<std::string> ignored;
        if (!archive->ignoreFailedPathsRegex().empty()) {
            std::vector<std::regex> patterns;
            for (const std::string& pattern : archive->ignoreFailedPathsRegex()) {
                try {
                    patterns.emplace_back(pattern);
                } catch (const std::regex_error&) {
                    PVNNetworkLog::error("Ignoring a pattern that is no regular expression: {}",
                                         pattern);
                }
            }
            std::erase_if(remaining, [&](const std::string& path) {
                const bool matches = std::ranges::any_of(patterns, [&](const std::regex& pattern) {
                    return std::regex_search(path, pattern);
                });
                if (matches)
                    ignored.push_back(path);
                return matches;
            });
        }
        if (!ignored.empty())
            PVNNetworkLog::info("Ignoring partial failure in sending action (ID: {}, type: {}) - "
                                "(attempt #{}/{}) - Ignoring: {} out of Failed: {}",
                                action.uniqueID(), typeName(action), attempt, maximumAttempts,
                                text::join(ignored, ", "),
                                text::join(archive->failedPaths(), ", "));
        if (!remaining.empty() && !error) {
            const std::string count = fmt::format("QAR failure ({} files)", remaining.size());
            Error partial = proxyError(Code::PartialFailure, count)
                                .with(KTLocalizedRecoveryOptionsErrorKey, Value::arrayOf(remaining))
                                .with(PVUsageTracerErrorString, count);
            logFailure(partial);
            return fail(partial);
        }
        if (error)
            logFailure(*error);
        else
            PVNNetworkLog::info("Successfully sent action (ID: {}, type: {}) - (attempt #{}/{})",
                                action.uniqueID(), typeName(action), attempt, maximumAttempts);
        return outcome;
    }

    if (error && !action.expectsResult() &&
        hasUnderlyingError(std::to_underlying(PVNetworkActionError::NoAnswer),
                           PVNetworkActionErrorDomain, *error)) {
        PVNNetworkLog::info("Ignoring failure in sending action (ID: {}, type: {}) - (attempt "
                            "#{}/{}) - error: {}",
                            action.uniqueID(), typeName(action), attempt, maximumAttempts,
                            error->description());
        return {};
    }
    if (error) {
        logFailure(*error);
        return outcome;
    }
    PVNNetworkLog::info("Successfully sent action (ID: {}, type: {}) - (attempt #{}/{})",
                        action.uniqueID(), typeName(action), attempt, maximumAttempts);
    return outcome;
}

void PVNetworkSourceProxy::cancel() {
    PVNNetworkLog::info("Received request to stop all network actions");
    m_cancelled = true;
    m_cancelledEvent.set();
    // Wakes the senders that wait for the connection, which then give up.
    m_connected.set();
    if (m_started.exchange(false))
        sendCancellationStatus();
}

void PVNetworkSourceProxy::resume() {
    PVNNetworkLog::info("Received request to resume all network actions");
    m_cancelled = false;
    m_cancelledEvent.reset();
    m_actionQueue.async([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->m_disconnected)
            self->m_connected.reset();
    });
}

void PVNetworkSourceProxy::closeActiveConnection() {
    m_session->closeActiveConnection();
}

std::uint64_t PVNetworkSourceProxy::protocolVersion() const {
    return m_session->protocolVersion();
}

bool PVNetworkSourceProxy::sendActionToAffirmMigrationHasCompleted() {
    if (protocolVersion() > 3)
        return true;
    PVNNetworkLog::info("Reconfirming Migration completion with Source");
    PVNWirelessInfoAction action;
    return sendAction(action).has_value();
}

bool PVNetworkSourceProxy::copyPath(const Path& source, const Path& destination) {
    if (protocolVersion() >= PVNetworkProtocolQARFeatureVersion) {
        PVNQarAction action(source, destination, std::nullopt, {}, {});
        action.setUsernameConversionBlock(m_usernameConversion);
        action.setGroupnameConversionBlock(m_groupnameConversion);
        return sendAction(action) && action.returnCode() == 0;
    }
    PVNLadoAction action(source, destination, std::nullopt, {}, {});
    return sendAction(action) && action.returnCode() == 0;
}

void PVNetworkSourceProxy::removeSplitForkCacheAtPath(const Path& /*path*/) {
    throw Exception("TosslineException", "removeSplitForkCacheAtPath called on Tossline");
}

} // namespace portavo
