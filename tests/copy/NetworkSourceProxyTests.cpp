/*
 * Checks how the proxy to the source sends actions and what it makes of their outcome. The first
 * group uses scripted actions and a clock that the test moves, to cover retries, waiting for a
 * connection and cancelling. The second runs real actions through a loopback proxy against a
 * handler on a scratch root, which reports each status it receives to the fixture. There the tests
 * cover partial archive copies, queries, the record made when a migration ends, and the throttling
 * of progress. Sends often run on a second thread, so shared state is locked or atomic, and
 * arrivals are polled for.
 */
#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/report/PVUsageTracing.h"
#include "networking/PVNNetworkSession.h"
#include "networking/actions/PVNQarAction.h"
#include "networking/actions/PVNStatusAction.h"
#include "platform/base/Exception.h"
#include "service/protocol/PVRequestEnums.h"
#include "support/LoopbackStreams.h"
#include "support/RecordedAnalytics.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

/// An action that fails its first sends with the error it is given.
class ScriptedAction final : public PVNAction {
public:
    // The first given number of sends fail and the later ones succeed: 0 succeeds at once, and 100
    // is more than the proxy will try.
    ScriptedAction(int failures, Error error, bool expectsResult = true)
        : m_failures(failures), m_error(std::move(error)), m_expectsResult(expectsResult) {}

    PVNActionID actionID() const override { return PVNActionID::LegacyPathing; }
    bool expectsResult() const override { return m_expectsResult; }
    Result<void> sendActionWithSession(PVNNetworkSession& /*session*/) override {
        // The count goes up on successful sends too. With 3 failures the sends numbered 0, 1 and 2
        // fail, the next one succeeds, and sends() then gives 4.
        if (m_sends++ < m_failures)
            return fail(m_error);
        return {};
    }
    int sends() const { return m_sends; }

protected:
    Value request() const override { return Dictionary{}; }

private:
    const int m_failures;
    const Error m_error;
    const bool m_expectsResult;
    // Atomic because the sending thread raises it while the action belongs to the test's thread.
    std::atomic<int> m_sends = 0;
};

const Error linkLost("TestDomain", 7, "The cable was pulled");
// Wraps the lost link as its cause, so the proxy has to recognise the missing answer by the outer
// domain and code.
const Error noAnswer =
    Error(PVNetworkActionErrorDomain, PVNetworkActionError::NoAnswer, "The source did not answer.")
        .causedBy(linkLost);

/// Sends on a thread of its own while the test moves the clock through the pauses between
/// attempts.
Result<void> sendDrivingTheClock(PVNetworkSourceProxy& proxy, PVNAction& action) {
    // The flag is atomic because it is polled while the sender runs. The outcome is a plain
    // variable, written before the flag is set and read here after the join.
    std::atomic<bool> done = false;
    Result<void> outcome;
    std::thread sender([&] {
        outcome = proxy.sendAction(action);
        done = true;
    });
    // Each poll moves the clock on by half a second, so the pauses between attempts pass without
    // the test waiting them out. Advancing once would not do, as a new pause begins after each
    // failed attempt.
    EXPECT_TRUE(eventually([&] {
        Clock::advance(0.5s);
        return done.load();
    }));
    sender.join();
    return outcome;
}

class NetworkSourceProxy : public testing::Test {
protected:
    std::shared_ptr<PVNetworkSourceProxy> m_proxy =
        PVNetworkSourceProxy::create(PVNNetworkSession::create());
};

// The error that comes out is the proxy's own, not that of the action. The attempts are kept in
// its user info as text, each written as domain, code and description with a bar after it.
TEST_F(NetworkSourceProxy, AFailingActionIsTriedFifteenTimesAndFailsWithItsHistory) {
    ScriptedAction action(100, linkLost);
    const auto outcome = sendDrivingTheClock(*m_proxy, action);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(action.sends(), 15);
    EXPECT_TRUE(outcome.error().is(PVNetworkSourceProxyErrorDomain,
                                   PVNetworkSourceProxyError::ActionFailed));
    EXPECT_THAT(
        lookUp(outcome.error().userInfo(), PVUsageTracerErrorString).asString().value_or(""),
        testing::HasSubstr("TestDomain - 7 - The cable was pulled |"));
}

// Three failures and then a success make four sends, and the earlier errors do not show in the
// result.
TEST_F(NetworkSourceProxy, AnActionThatSucceedsOnARetryIsSent) {
    ScriptedAction action(3, linkLost);
    ASSERT_OK(sendDrivingTheClock(*m_proxy, action));
    EXPECT_EQ(action.sends(), 4);
}

// Both actions fail each time with the same error and differ just in whether they expect a result.
// For the one that expects none, the missing answer is taken as success; the other has lost its
// result and must fail.
TEST_F(NetworkSourceProxy, AnUnansweredActionCountsAsSentOnlyWhenItExpectsNoResult) {
    ScriptedAction status(100, noAnswer, false);
    EXPECT_OK(sendDrivingTheClock(*m_proxy, status));
    ScriptedAction query(100, noAnswer, true);
    EXPECT_FALSE(sendDrivingTheClock(*m_proxy, query));
}

// The action would succeed on its first send, so a count of 0 proves that the cancel ended the
// wait before anything was sent.
TEST_F(NetworkSourceProxy, ACancelEndsTheWaitForTheConnectionWithoutSending) {
    m_proxy->setConnected(false);
    ScriptedAction action(0, linkLost);
    Result<void> outcome;
    std::thread sender([&] { outcome = m_proxy->sendAction(action); });
    EXPECT_TRUE(eventually([&] { return m_proxy->isDisconnected(); }));
    m_proxy->cancel();
    sender.join();

    ASSERT_FALSE(outcome);
    EXPECT_EQ(action.sends(), 0);
    // The arguments are the code and then the domain. The cancel is looked for among the
    // underlying errors, so it need not be the outermost one.
    EXPECT_TRUE(PVNetworkSourceProxy::hasUnderlyingError(100, PVNetworkSourceProxyErrorDomain,
                                                         outcome.error()));
    // A cancel is not final: once the proxy is resumed and connected again, the same action goes
    // through.
    m_proxy->resume();
    m_proxy->setConnected(true);
    EXPECT_OK(m_proxy->sendAction(action));
}

// Both changes of connection are reported twice on purpose, and each may be logged once only. The
// waiting sender must also write its suspension line once, however long it waits, and send once
// after the connection returns.
TEST_F(NetworkSourceProxy, ASenderWaitsForTheConnectionAndSaysSoOnce) {
    LogCapture log;
    m_proxy->setConnected(false);
    m_proxy->setConnected(false);
    ScriptedAction action(0, linkLost);
    Result<void> outcome;
    std::thread sender([&] { outcome = m_proxy->sendAction(action); });
    EXPECT_TRUE(eventually([&] { return log.contains("Action queue suspended"); }));
    // Lets time pass during the wait, which would bring out a line repeated at intervals.
    Clock::advance(3s);
    m_proxy->setConnected(true);
    m_proxy->setConnected(true);
    sender.join();

    EXPECT_OK(outcome);
    EXPECT_EQ(action.sends(), 1);
    const std::string text = log.text();
    const auto count = [&](std::string_view piece) {
        std::size_t found = 0;
        // Counts by searching on from one character after each hit. The piece "Connection status:
        // connected" does not occur within the "disconnected" line, so the two counts stay apart.
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("Connection status: disconnected - Action queue suspended"), 1U);
    EXPECT_EQ(count("Connection status: connected"), 1U);
    EXPECT_EQ(count("Suspending sending actions."), 1U);
    EXPECT_TRUE(eventually([&] { return log.contains("Resuming sending actions."); }));
}

// Both proxies use the same handler and differ in the number they are created with. With 4 the
// answer is true and nothing is sent; with 3 it is also true, but after one send.
TEST_F(NetworkSourceProxy, AVersionFourSourceNeedsNoWordThatTheMigrationHasEnded) {
    ScratchRoot root;
    auto handler = std::make_shared<PVNSourceActionHandler>("/", 4, nullptr);
    auto current = LoopbackProxy::create(handler, 4);
    EXPECT_TRUE(current->sendActionToAffirmMigrationHasCompleted());
    EXPECT_EQ(current->sends(), 0);
    auto older = LoopbackProxy::create(handler, 3);
    EXPECT_TRUE(older->sendActionToAffirmMigrationHasCompleted());
    EXPECT_EQ(older->sends(), 1);
}

class ProxyOverLoopback : public testing::Test {
protected:
    // The sizes matter to the tests: "alpha" and "beta" have 5 and 4 bytes, which make a tree of
    // 9.
    ProxyOverLoopback() {
        putFile("/Source/tree/a", "alpha");
        putFile("/Source/tree/b", "beta");
        putFile("/Source/App.app/Contents/Info.plist",
                "<plist><dict><key>KFBundleIdentifier</key><string>com.example.app</string>"
                "</dict></plist>");
        // What is in the way of a file fails that file alone.
        must(files::createFolders("/Dest/tree/a"));
    }

    ScratchRoot m_root;
    // This list and its lock are declared before the handler whose callback uses them, so they are
    // built earlier and destroyed later than the handler.
    std::vector<PVHaulwayServer::Status> m_heard;
    std::mutex m_lock;
    std::shared_ptr<PVNSourceActionHandler> m_handler = std::make_shared<PVNSourceActionHandler>(
        "/", 4, [this](const PVHaulwayServer::Status& status) {
            std::lock_guard lock(m_lock);
            m_heard.push_back(status);
        });
    std::shared_ptr<LoopbackProxy> m_proxy = LoopbackProxy::create(m_handler, 4);

    // Returns a copy made under the lock, so a test can go through it while further statuses
    // arrive.
    std::vector<PVHaulwayServer::Status> heard() {
        std::lock_guard lock(m_lock);
        return m_heard;
    }
};

// A folder stands where "a" should go, so that file fails, yet "b" is still copied. The outcome is
// a partial failure that names "a", relative to the copied tree, in its recovery options.
TEST_F(ProxyOverLoopback, AnArchiveCopyWithFilesLeftBehindFailsUnlessEachMatchesAnIgnorePattern) {
    PVNQarAction copy("/Source/tree", "/Dest/tree", std::nullopt, {}, {});
    const auto outcome = m_proxy->sendAction(copy);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(PVNetworkSourceProxyErrorDomain,
                                   PVNetworkSourceProxyError::PartialFailure));
    EXPECT_EQ(lookUp(outcome.error().userInfo(), KTLocalizedRecoveryOptionsErrorKey).strings(),
              std::vector<std::string>{"a"});
    EXPECT_EQ(contentsOf("/Dest/tree/b"), "beta");

    PVNQarAction ignoring("/Source/tree", "/Dest/tree", std::nullopt, {}, {});
    // The pattern is matched against the relative path, so "^a$" covers the one failure, and the
    // same copy then counts as a success.
    ignoring.setIgnoreFailedPathsRegex({"^a$"});
    EXPECT_OK(m_proxy->sendAction(ignoring));
}

// The second call gives the same answer and still costs one send, so asking again must not be
// taken as free.
TEST_F(ProxyOverLoopback, BundleInformationComesFromTheCacheButTheSourceIsStillAsked) {
    const auto first = m_proxy->bundleInformationAtPaths({"/Source/App.app"});
    EXPECT_EQ(
        lookUp(lookUp(first, "/Source/App.app").dictionary(), "KFBundleIdentifier").asString(),
        "com.example.app");
    const int sends = m_proxy->sends();
    EXPECT_EQ(m_proxy->bundleInformationAtPaths({"/Source/App.app"}), first);
    EXPECT_EQ(m_proxy->sends(), sends + 1);
}

// A missing file and a missing path both give false, and an unknown request gives nullopt.
// Removing the split fork cache is the exception among these calls, since it throws.
TEST_F(ProxyOverLoopback, QueriesAnswerNothingWhenTheyFail) {
    EXPECT_TRUE(m_proxy->itemExistsAtPath(Path("/Source/tree/a")));
    EXPECT_FALSE(m_proxy->itemExistsAtPath(Path("/Source/none")));
    EXPECT_FALSE(m_proxy->itemExistsAtPath(std::nullopt));
    EXPECT_EQ(m_proxy->sizeForPaths({"/Source/tree"}), 9U);
    EXPECT_EQ(m_proxy->resultOfRequestType("noSuchRequest", {}, {}), std::nullopt);
    EXPECT_THROW(m_proxy->removeSplitForkCacheAtPath("/"), Exception);
}

struct Completion {
    // Codes of the errors handed over at the end of the migration, in order.
    std::vector<std::int64_t> codes;
    PVRequestState advancingTo;
    bool connected;
    // The transfer status that must be recorded, or nullopt when no status may be recorded at all.
    std::optional<int> recordedStatus;
    // The codes that the source must hear. An empty list means that a status is sent without
    // errors, whereas nullopt means that nothing is sent.
    std::optional<std::vector<std::int64_t>> sent;
};

TEST_F(ProxyOverLoopback, TheEndOfAMigrationIsRecordedOnceAndToldToTheSource) {
    // Code 1 alone records 2 and is passed on. Code 6 also records 2 but is left out of what is
    // sent. No errors record 1 when the request advances to AwaitingShove. Codes 3 and 1 together
    // record 4 and are both sent in order, while code 5 records 4 and sends nothing. Advancing to
    // Standard records 4 without a send, and a proxy that was never connected records nothing.
    const Completion cases[] = {
        {{1}, PVRequestState::AwaitingShove, true, 2, std::vector<std::int64_t>{1}},
        {{6}, PVRequestState::AwaitingShove, true, 2, std::vector<std::int64_t>{}},
        {{}, PVRequestState::AwaitingShove, true, 1, std::vector<std::int64_t>{}},
        {{3, 1}, PVRequestState::AwaitingShove, true, 4, std::vector<std::int64_t>{3, 1}},
        {{5}, PVRequestState::AwaitingShove, true, 4, std::nullopt},
        {{}, PVRequestState::Standard, true, 4, std::nullopt},
        {{}, PVRequestState::Standard, false, std::nullopt, std::nullopt},
    };
    for (const Completion& completion : cases) {
        SCOPED_TRACE(fmt::format("codes {} advancing to {}", completion.codes.size(),
                                 std::to_underlying(completion.advancingTo)));
        // The recorder and the proxy are new for each case, because a proxy records the end of its
        // transfer once and would carry that into the next case.
        const auto analytics = RecordedAnalytics::install();
        auto handler = std::make_shared<PVNSourceActionHandler>(
            "/", 4, [this](const PVHaulwayServer::Status& status) {
                std::lock_guard lock(m_lock);
                m_heard.push_back(status);
            });
        auto proxy = LoopbackProxy::create(handler, 4);
        {
            // The list is shared by the cases, so it is emptied first; otherwise the wait below
            // could be met by a status of the case before.
            std::lock_guard lock(m_lock);
            m_heard.clear();
        }
        if (completion.connected)
            proxy->setConnected(true);
        std::vector<Error> errors;
        for (std::int64_t code : completion.codes)
            errors.emplace_back("PVMigrationClientErrorDomain", code);
        proxy->migrationRequestCompletedState(PVRequestState::Standard, completion.advancingTo,
                                              errors);

        const Value recorded = analytics->event("TransferStatus")["Status"];
        EXPECT_EQ(recorded.asInteger(), completion.recordedStatus);
        if (completion.sent) {
            // The status reaches the handler in its own time, so it is polled for before the first
            // entry is read.
            ASSERT_TRUE(eventually([&] { return !heard().empty(); }));
            const auto statuses = heard();
            std::vector<std::int64_t> sent;
            for (const Error& error : statuses.front().errorsAndWarnings.value())
                sent.push_back(error.code());
            EXPECT_EQ(sent, *completion.sent);
        } else {
            EXPECT_EQ(proxy->sends(), 0);
        }
        // A later cancel records nothing more.
        proxy->cancel();
        EXPECT_EQ(analytics->event("TransferStatus")["Status"], recorded);
    }
}

// With no completion reported beforehand, the cancel itself ends the transfer and records 3.
TEST_F(ProxyOverLoopback, ACancelAfterAConnectionStoodRecordsACancelledTransfer) {
    const auto analytics = RecordedAnalytics::install();
    m_proxy->setConnected(true);
    m_proxy->cancel();
    EXPECT_EQ(analytics->event("TransferStatus")["Status"].asInteger(), 3);
}

// The first update passes because there is none to compare it with. After that, the last one sent
// is the measure: 600 s to 630 s at the same percent is held back, 660 s is let through as a full
// minute counts, and so is 43 percent after 42.
TEST_F(ProxyOverLoopback, TheProgressThrottleWaitsForAPercentOrAMinute) {
    PVEngineProgressStatus last;
    last.overallProgress = 42;
    last.overallTimeRemaining = 600s;
    EXPECT_TRUE(m_proxy->shouldSendProgressUpdate(last));
    m_proxy->setLastProgressUpdate(last);

    PVEngineProgressStatus update = last;
    update.overallTimeRemaining = 630s;
    EXPECT_FALSE(m_proxy->shouldSendProgressUpdate(update));
    update.overallTimeRemaining = 660s;
    EXPECT_TRUE(m_proxy->shouldSendProgressUpdate(update));
    // Starts again from the last update, so the percent is the sole difference and must be enough
    // by itself.
    update = last;
    update.overallProgress = 43;
    EXPECT_TRUE(m_proxy->shouldSendProgressUpdate(update));
}

// The phase description arrives as the text of the status, and the whole progress status travels
// as one encoded value, which is decoded here to check the percentage.
TEST_F(ProxyOverLoopback, ProgressReachesTheSource) {
    PVEngineProgressStatus status;
    status.phaseDescription = "Copying";
    status.overallProgress = 12;
    m_proxy->engineProgressUpdate(status);
    ASSERT_TRUE(eventually([&] { return !heard().empty(); }));
    const auto statuses = heard();
    EXPECT_EQ(statuses.front().text, "Copying");
    ASSERT_EQ(statuses.front().progress.size(), 1U);
    EXPECT_EQ(PVEngineProgressStatus::fromValue(statuses.front().progress[0])->overallProgress,
              12U);
}

} // namespace
} // namespace portavo::test
