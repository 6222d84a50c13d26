/*
 * Runs the Windows source proxy against an agent in the same process and checks what the PC is
 * told and what the analytics record. LoopbackWindowsProxy hands each action to RecordingAgent,
 * which notes the request and answers it, while CountingAnalytics collects the transfer statuses.
 * Progress, status and end messages are relayed apart from the calls that cause them, so the tests
 * call waitForMessages() before they read what the agent received.
 */
#include "copy/network/PVWindowsNetworkSourceProxy.h"
#include "networking/PVNNetworkSession.h"
#include "networking/actions/PVNAction.h"
#include "networking/actions/PVNActionMessage.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVRequestEnums.h"
#include "support/LoopbackStreams.h"
#include "support/Testing.h"
#include "utils/PVAnalyticsManager.h"
#include "windows/PVWindowsComponent.h"

namespace portavo::test {
namespace {

using Tag = PVNActionMessage::Tag;

/// An agent that writes down what it is sent and answers each request with its profile, a
/// size of 42 or nothing.
class RecordingAgent final : public PVNStreamHandler {
public:
    void handleStream(PVNStream& stream) override {
        auto message = PVNActionMessage::receive(stream);
        // A stream without a readable message is neither recorded nor answered.
        if (!message)
            return;
        const Value request = message->value().value_or(Value());
        // Recorded before the answer is sent, so a request is already in the list when its sender
        // gets the reply.
        m_received.with([&](auto& received) { received.emplace_back(stream.actionID(), request); });
        // The answer to other actions, such as delegate messages and a cancelled sizing, is an
        // empty dictionary.
        Value result = Dictionary{};
        if (stream.actionID() == std::to_underlying(PVNActionID::WindowsSystemProfile))
            result = Dictionary{{"users", Array{}}};
        else if (stream.actionID() == std::to_underlying(PVNActionID::WindowsSizing))
            result = Dictionary{{"result", 42}};
        (void)PVNActionMessage::sendValue(stream, Tag::Answer,
                                          Dictionary{{"ReturnCode", 0}, {"Result", result}});
    }

    // Gives a copy, so a test can walk the list while further requests are being added.
    std::vector<std::pair<std::uint32_t, Value>> received() const { return m_received.get(); }
    /// The messages of delegate actions, in order.
    std::vector<Value> messages() const {
        std::vector<Value> messages;
        for (const auto& [action, request] : received())
            if (action == std::to_underlying(PVNActionID::WindowsDelegate))
                messages.push_back(request);
        return messages;
    }

private:
    Guarded<std::vector<std::pair<std::uint32_t, Value>>> m_received;
};

class LoopbackWindowsProxy final : public PVWindowsNetworkSourceProxy {
public:
    explicit LoopbackWindowsProxy(std::shared_ptr<RecordingAgent> agent)
        : PVWindowsNetworkSourceProxy(PVNNetworkSession::create()), m_agent(std::move(agent)) {}

private:
    // Takes the place of the network. The session given to the base class is never connected,
    // which is why the tests set the connected flag themselves.
    Result<void> sendOnce(PVNAction& action) override { return runAgainst(*m_agent, action); }
    std::shared_ptr<RecordingAgent> m_agent;
};

/// Counts the transfer statuses that reach the analytics.
class CountingAnalytics final : public PVAnalyticsManager {
public:
    std::vector<std::int64_t> statuses() const { return m_statuses.get(); }

private:
    void record(std::string_view event, const Dictionary& payload) override {
        if (event == "TransferStatus")
            m_statuses.with([&](auto& statuses) {
                // A status that is missing or no integer is kept as -1, which none of the expected
                // lists holds, so it shows up as a mismatch.
                statuses.push_back(lookUp(payload, "Status").asInteger().value_or(-1));
            });
    }
    Guarded<std::vector<std::int64_t>> m_statuses;
};

/// An action with any number.
class NumberedAction final : public PVNAction {
public:
    explicit NumberedAction(std::uint32_t number) : m_number(number) {}
    // The cast also lets through numbers outside the range that the proxy accepts, which is what
    // the test of refused actions needs.
    PVNActionID actionID() const override { return static_cast<PVNActionID>(m_number); }

protected:
    Value request() const override { return Dictionary{}; }

private:
    std::uint32_t m_number;
};

class WindowsProxy : public testing::Test {
protected:
    WindowsProxy() {
        // The manager is shared by the whole process, so each test puts its own in place and
        // starts with no statuses.
        PVAnalyticsManager::replace(analytics);
        proxy->setConnected(true);
    }

    // Without a time the status keeps its default for the time remaining. The rate and the item
    // count are fixed, so a test can look for 1000.0 and 7 in the message.
    PVEngineProgressStatus progress(std::uint64_t percent, std::optional<double> secondsLeft) {
        PVEngineProgressStatus status;
        status.overallProgress = percent;
        if (secondsLeft)
            status.overallTimeRemaining = Seconds(*secondsLeft);
        status.smoothedSizeRate = 1000.0;
        status.overallCompletedItems = 7;
        return status;
    }

    // Declared before the proxy, whose initialiser takes it.
    std::shared_ptr<RecordingAgent> agent = std::make_shared<RecordingAgent>();
    std::shared_ptr<CountingAnalytics> analytics = std::make_shared<CountingAnalytics>();
    std::shared_ptr<LoopbackWindowsProxy> proxy = std::make_shared<LoopbackWindowsProxy>(agent);
};

TEST_F(WindowsProxy, SendsOnlyTheAgentsOwnActionsThroughItsEntry) {
    LogCapture log;
    // The numbers on both sides of each limit: 100 and 104 are the first and last accepted, 99 and
    // 105 lie just outside.
    for (const auto& [number, sent] :
         {std::pair(99U, false), {100U, true}, {104U, true}, {105U, false}}) {
        NumberedAction action(number);
        EXPECT_EQ(proxy->sendWindowsAction(action), sent) << number;
    }
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, request] : agent->received())
        numbers.push_back(number);
    // A false result is not enough; the refused actions must not have reached the agent at all.
    EXPECT_THAT(numbers, testing::ElementsAre(100U, 104U));
    EXPECT_TRUE(log.contains("Attempted to send non-Windows action (99) to Windows system"));
    EXPECT_TRUE(log.contains("Attempted to send non-Windows action (105) to Windows system"));
}

TEST_F(WindowsProxy, AsksTheAgentForItsProfileAndSizes) {
    EXPECT_EQ(proxy->systemProfile(), Value(Dictionary{{"users", Array{}}}));
    const PVWindowsComponent component(PVWindowsComponentType::Music, 12, "Music", std::nullopt,
                                       Value(), std::nullopt);
    EXPECT_EQ(proxy->sizeForComponent(component), 42U);
    proxy->cancelSizing();
    const auto received = agent->received();
    ASSERT_EQ(received.size(), 3U);
    // The requests come in the order of the calls: profile, sizing, cancel. The sizing names the
    // component by its number, 12.
    EXPECT_EQ(received[1].second["ComponentID"].asInteger(), 12);
    EXPECT_TRUE(received[2].second["Cancel"].isTrue());
}

TEST_F(WindowsProxy, RelaysProgressInMinutesWhenItMovesEnough) {
    proxy->engineStartedWithRequestUUID("request", PVRequestType::Windows);
    // No time is known yet, so the message goes out without minutes instead of with zero.
    proxy->engineProgressUpdate(progress(10, std::nullopt));
    proxy->engineProgressUpdate(progress(11, 600));
    // Ten seconds later, the same percent and nine fewer seconds: nothing worth telling.
    proxy->engineProgressUpdate(progress(11, 590));
    // The percent is still 11, but 530 is 70 seconds below the 600 last told, which is enough for
    // a new message.
    proxy->engineProgressUpdate(progress(11, 530));
    proxy->engineProgressUpdate(progress(12, 150));
    proxy->engineStatus("IMPORTING_USER_DATA", {"Anna"});
    proxy->waitForMessages();

    const auto messages = agent->messages();
    // Seven calls were made and one was held back, the update with 590 seconds.
    ASSERT_EQ(messages.size(), 6U);
    EXPECT_EQ(messages[0], Value(Dictionary{{"started", true}}));
    EXPECT_TRUE(messages[1]["minutesRemaining"].isNone());
    EXPECT_EQ(messages[1]["percentComplete"].asInteger(), 10);
    EXPECT_EQ(messages[1]["transferRate"].asReal(), 1000.0);
    EXPECT_EQ(messages[1]["itemsTransferred"].asInteger(), 7);
    EXPECT_EQ(messages[2]["minutesRemaining"].asReal(), 10.0);
    // Minutes keep their fraction: 530 seconds are told as about 8.83, not as 9.
    EXPECT_EQ(messages[3]["minutesRemaining"].asReal(), 530 / 60.0);
    EXPECT_EQ(messages[4]["minutesRemaining"].asReal(), 2.5);
    EXPECT_EQ(messages[5], Value(Dictionary{{"statusKey", "IMPORTING_USER_DATA"},
                                            {"arguments", Array{"Anna"}}}));
}

TEST_F(WindowsProxy, TellsTheEndWithTheLastErrorAndReportsItOnce) {
    struct Case {
        PVRequestState advancingTo;
        std::vector<Error> errors;
        bool cancelled;
        // None means that the agent must be told nothing about the end.
        std::optional<Value> message;
        std::vector<std::int64_t> statuses;
    };
    const Error first("PVWindowsMigrateUserAccountsStepError", 2, "The first went wrong.");
    const Error second("PVWindowsMigrateFilesStepError", 2, "The second went wrong.");
    // With several errors the message carries the text of the last, and errors turn the reported
    // status from 6 into 9. Advancing to AwaitingShove already counts as finished for the PC.
    // Going back to Standard tells the agent nothing, yet a failure there is still reported to the
    // analytics as 9.
    const Case cases[] = {
        {PVRequestState::Done,
         {first, second},
         false,
         Dictionary{{"finished", true}, {"error", "The second went wrong."}},
         {9}},
        {PVRequestState::AwaitingShove, {}, false, Dictionary{{"finished", true}}, {6}},
        // The cancel itself reports it; the end that follows adds nothing.
        {PVRequestState::Standard, {}, true, std::nullopt, {8}},
        {PVRequestState::Standard, {first}, false, std::nullopt, {9}},
    };
    for (const Case& test : cases) {
        // Each case needs a new proxy, because one that has reported its end does not report
        // again.
        auto recording = std::make_shared<RecordingAgent>();
        auto counting = std::make_shared<CountingAnalytics>();
        PVAnalyticsManager::replace(counting);
        auto relay = std::make_shared<LoopbackWindowsProxy>(recording);
        relay->setConnected(true);
        if (test.cancelled)
            relay->cancel();
        relay->migrationRequestCompletedState(PVRequestState::Standard, test.advancingTo,
                                              test.errors);
        // Reported once only.
        relay->migrationRequestCompletedState(PVRequestState::Standard, test.advancingTo,
                                              test.errors);
        relay->waitForMessages();
        const auto messages = recording->messages();
        if (test.message) {
            // Both calls reach the agent, so it has two messages, while the statuses compared
            // below hold a single entry. The limit of one applies to the analytics, not to the
            // messages.
            ASSERT_EQ(messages.size(), 2U);
            EXPECT_EQ(messages[0], *test.message);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        EXPECT_EQ(counting->statuses(), test.statuses);
    }
}

TEST_F(WindowsProxy, ACancelIsToldOnceAndEndsTheReports) {
    // The transfer has to be under way, as it would be when a user cancels it.
    proxy->engineStateChanged(PVEngineState::Running);
    // As the engine does: the transfers first, then the state.
    proxy->cancel();
    proxy->engineStateChanged(PVEngineState::Canceling);
    // The engine still reports its end after a cancel. That must add neither a "finished" message
    // nor a second status beside the 8 from the cancel.
    proxy->migrationRequestCompletedState(PVRequestState::Standard, PVRequestState::Canceled, {});
    proxy->waitForMessages();
    EXPECT_THAT(agent->messages(), testing::ElementsAre(Value(Dictionary{{"cancelled", true}})));
    EXPECT_THAT(analytics->statuses(), testing::ElementsAre(8));
}

} // namespace
} // namespace portavo::test
