/*
 * Follows a system hold from the first retain to the last release: backups, update scans,
 * throttling and sleep are switched and renewed, and a search index session is opened beside them.
 * One fake object takes the place of every service and writes each call down as text, so tests
 * check what was called, how often and in what order. The work happens on queues, so tests wait
 * for calls with eventually, or move the clock with advanceUntil where a timeout or renewal has to
 * pass.
 */
#include "engine/manager/ManagerFixture.h"
#include "platform/backup/AutomaticBackups.h"
#include "platform/base/Preferences.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/system/SearchIndex.h"
#include "platform/system/power/IdleSleep.h"
#include "platform/system/power/Throttling.h"
#include "platform/system/updates/UpdateScanning.h"

#include <algorithm>

namespace portavo::test {
namespace {

using ::testing::IsSupersetOf;

/// Stands for every service that a hold touches, and writes down the calls.
class FakeSystem final : public AutomaticBackups,
                         public Throttling,
                         public UpdateScanning,
                         public IdleSleep,
                         public SearchIndex,
                         public SearchIndex::CopySession,
                         public std::enable_shared_from_this<FakeSystem> {
public:
    std::vector<std::string> calls() const { return m_calls.get(); }
    long count(std::string_view call) const { return std::ranges::count(calls(), call); }
    // Waits for at least the given number of calls, so earlier calls of the same name count too.
    bool sees(std::string_view call, long times = 1) const {
        return eventually([&] { return count(call) >= times; });
    }

    void suspendActivity() override { note("suspend backups"); }
    void cancelRunningBackup() override { note("cancel backup"); }
    bool overrideFor(Seconds period) override {
        // Noted before the sleep, so a test can see the call while it is still in progress.
        note("lift throttling");
        // A successful override lasts for its whole period. A refused one returns at once, and a
        // caller that simply repeated the call would then spin.
        if (throttles)
            Clock::sleep(period);
        return throttles;
    }
    void suspendBackgroundOperations(bool suspend, Seconds) override {
        note(suspend ? "suspend scans" : "resume scans");
    }
    void disable() override { note("stay awake"); }
    void reenable() override { note("may sleep"); }

    bool isAvailable() const override { return true; }
    std::shared_ptr<SearchIndex::CopySession> createCopySession(const std::optional<Path>& source,
                                                                const Path& target) override {
        note(fmt::format("session {} {}", source, target));
        // The fake is its own session, so the session's calls land in the same list. This requires
        // that the object is owned by a shared pointer.
        return shared_from_this();
    }
    std::uint64_t migrationFilesInFlight(const Path&) const override { return filesInFlight; }

    Result<void> begin() override {
        // Written down before the wait, so a hanging begin can still be counted.
        note("begin");
        if (hangsAtBegin)
            unstuck.wait();
        return {};
    }
    Result<void> indexFile(const Path& file) override {
        note("index " + file.string());
        if (file == "/bad")
            return fail(PlatformError::Failed, "no");
        return {};
    }
    void enterUserDirectory(const Path&, const Path& home) override {
        note("enter " + home.string());
    }
    void leaveUserDirectory(const Path&, const Path& home) override {
        note("leave " + home.string());
    }
    void cancel() override { note("cancel session"); }
    Result<void> end() override {
        note("end");
        return {};
    }

    std::atomic<bool> throttles = true;
    std::atomic<bool> hangsAtBegin = false;
    /// Ends a hanging begin, which holds the manager's index queue.
    Event unstuck;
    std::atomic<std::uint64_t> filesInFlight = 0;

private:
    // Calls come from several queues, so the list is changed only under its guard.
    void note(std::string call) {
        m_calls.with([&](auto& calls) { calls.push_back(std::move(call)); });
    }

    Guarded<std::vector<std::string>> m_calls;
};

class SystemHold : public ManagerFixture {
protected:
    SystemHold() {
        AutomaticBackups::replace(m_system);
        Throttling::replace(m_system);
        UpdateScanning::replace(m_system);
        IdleSleep::replace(m_system);
        SearchIndex::replace(m_system);
    }

    /// A begin that hangs holds the manager's index queue, which outlives the test.
    ~SystemHold() override {
        m_system->unstuck.set();
        if (m_system->hangsAtBegin)
            eventually([] { return manager().lumendexSuspended(); });
    }

    void hold() {
        PVManager::systemRetain();
        // The retain takes effect later on a queue. In a test that has already held once, the
        // earlier "stay awake" satisfies this wait immediately.
        ASSERT_TRUE(m_system->sees("stay awake"));
    }

    const std::shared_ptr<FakeSystem> m_system = std::make_shared<FakeSystem>();
};

TEST_F(SystemHold, IsRenewedUntilTheLastHolderLetsGo) {
    // A release without a hold must not be counted; otherwise the two holds below would add up to
    // one, and the single release would already end them.
    PVManager::releaseSystemAssertions(true);
    hold();
    PVManager::systemRetain();
    PVManager::releaseSystemAssertions(true);

    for (const char* call : {"suspend backups", "suspend scans", "lift throttling"})
        EXPECT_TRUE(advanceUntil([&] { return m_system->count(call) >= 2; }, 20s)) << call;
    // Suspending is repeated with each renewal, but a running backup is cancelled only once.
    EXPECT_EQ(m_system->count("cancel backup"), 1);
    EXPECT_EQ(m_system->count("may sleep"), 0);

    const LogCapture log;
    PVManager::releaseSystemAssertions(true);
    // Read without waiting: a release called with true returns after these services have been
    // restored.
    EXPECT_THAT(m_system->calls(), IsSupersetOf({"resume scans", "may sleep"}));
    EXPECT_TRUE(log.contains("Restoring normal Backlore operation"));
    // Throttling comes back later than the rest, because the current override is still sleeping
    // out its period and the clock has to be moved.
    EXPECT_TRUE(advanceUntil([&] { return log.contains("Restoring normal throttling"); }, 20s));
}

TEST_F(SystemHold, AReleaseNeverOvertakesItsHoldAndNothingSpinsWithoutThrottling) {
    m_system->throttles = false;
    for (int round = 0; round < 200; ++round) {
        PVManager::systemRetain();
        PVManager::releaseSystemAssertions(false);
    }
    PVManager::systemRetain();
    // The last round waits, so the calls of all earlier rounds are in the list before it is read.
    PVManager::releaseSystemAssertions(true);

    auto sleepCalls = m_system->calls();
    std::erase_if(sleepCalls,
                  [](auto& call) { return call != "stay awake" && call != "may sleep"; });
    // 201 holds, 200 from the loop and one after it, with two calls each. No two equal neighbours
    // means that each hold was followed by its own release.
    EXPECT_EQ(sleepCalls.size(), 402u);
    EXPECT_EQ(std::ranges::adjacent_find(sleepCalls), sleepCalls.end());
    // At most one attempt for each hold: a refused override must not be retried in a loop.
    EXPECT_LE(m_system->count("lift throttling"), 201);
}

TEST_F(SystemHold, AnUpgradeLeavesBackupsScansAndTheIndexAlone) {
    holdRequest();
    PVManager::setGlobalRequestTypeOverride(PVRequestType::OSUpgrade);
    hold();
    // The override is awaited before the release, or the exact list below might lack it.
    ASSERT_TRUE(m_system->sees("lift throttling"));
    PVManager::releaseSystemAssertions(true);

    EXPECT_THAT(m_system->calls(),
                ::testing::UnorderedElementsAre("stay awake", "lift throttling", "may sleep"));
}

TEST_F(SystemHold, AServerThatStopsLetsGoOfTheHoldItTook) {
    ASSERT_EQ(manager().startNetworkMigrationServerUsingSourcePath("/", "secret").reason,
              PVServerStart::Reason::Started);
    ASSERT_TRUE(m_system->sees("stay awake"));
    manager().stopNetworkMigrationServer();
    EXPECT_TRUE(m_system->sees("may sleep"));
}

using Lumendex = SystemHold;

TEST_F(Lumendex, ALaterHoldOpensTheSessionAndOneFailureEndsTheHandOff) {
    hold();
    // No request is held yet, so there is no source to open a session for; the second retain opens
    // it.
    EXPECT_FALSE(manager().lumendexSuspended());
    // The source lies in a folder of a backup disk, but the session is expected for the disk
    // itself, /Volumes/Old Disk.
    const Path backup = m_root.addVolume("Old Disk") / "Backups/Monday/";
    putSystem(backup);
    holdRequest()->sourceSystem.set(PVSystem_Daemon::create(backup));
    PVManager::systemRetain();
    ASSERT_TRUE(eventually([] { return manager().lumendexSuspended(); }));

    manager().enterUserHome("/old/anna/", "/Users/anna/");
    manager().indexFileAtPath("/good");
    manager().leaveUserHome("/old/anna/", "/Users/anna/");
    // The fake refuses this file. From then on nothing more is handed over, so the next file must
    // not reach the session.
    manager().indexFileAtPath("/bad");
    manager().indexFileAtPath("/too late");
    // Two releases for two retains; the session ends with the last one.
    PVManager::releaseSystemAssertions(true);
    PVManager::releaseSystemAssertions(true);

    ASSERT_TRUE(m_system->sees("end"));
    EXPECT_THAT(m_system->calls(),
                IsSupersetOf({"session /Volumes/Old Disk /", "enter /Users/anna/", "index /good",
                              "leave /Users/anna/"}));
    EXPECT_EQ(m_system->count("index /too late"), 0);
    EXPECT_TRUE(manager().skipLumendexIndexing());
}

TEST_F(Lumendex, AnotherTargetGetsNoSessionAndNoWait) {
    const Path target = m_root.addVolume("Target");
    putSystem(target);
    holdRequest()->targetSystem.set(PVSystem_Daemon::create(target));
    // A file in flight would make a wait last, since nothing here ever lowers the number.
    // Returning at all shows that no wait took place.
    m_system->filesInFlight = 1;
    hold();

    manager().waitForLumendexToIndex();
    EXPECT_EQ(m_system->count("begin"), 0);
}

TEST_F(Lumendex, AStuckBeginDoesNotKeepTheHoldFromTakingEffect) {
    holdRequest();
    m_system->hangsAtBegin = true;
    // The retain is called directly because hold would wait without moving the clock, and the hold
    // takes effect only after the stuck begin has timed out.
    PVManager::systemRetain();

    EXPECT_TRUE(advanceUntil([&] { return m_system->count("stay awake") == 1; }, 10s));
    EXPECT_TRUE(manager().skipLumendexIndexing());
}

TEST_F(Lumendex, AnIndexGivenUpOnIsTriedAgainByTheNextHold) {
    holdRequest();
    m_system->hangsAtBegin = true;
    PVManager::systemRetain();
    ASSERT_TRUE(advanceUntil([] { return manager().skipLumendexIndexing(); }, 10s));
    m_system->unstuck.set();
    // The late begin still completes after the manager has given up on it, so its session is open
    // and has to be ended by the release.
    ASSERT_TRUE(eventually([] { return manager().lumendexSuspended(); }));
    PVManager::releaseSystemAssertions(true);
    ASSERT_TRUE(m_system->sees("end"));

    hold();
    // The second begin proves the new attempt, and the skip flag is cleared with it.
    EXPECT_TRUE(m_system->sees("begin", 2));
    EXPECT_FALSE(manager().skipLumendexIndexing());
}

TEST_F(Lumendex, AnIndexThatNeverDrainsIsGivenUpOn) {
    must(Preferences::standard().setValue("PortavoGatherLumendexInformation", true));
    holdRequest();
    hold();
    // Raised only after the hold is in place and never lowered, so the wait can end only by giving
    // up.
    m_system->filesInFlight = 3;
    const LogCapture log;

    const auto keepAlives = std::make_shared<std::atomic<int>>();
    const Event returned;
    // The wait blocks until the clock moves, and this thread moves it, so it runs on a queue. The
    // captures are copies that share their state, so they remain valid even if the test ends
    // early.
    Queue::global().async([=] {
        manager().waitForLumendexToIndex([&] { ++*keepAlives; });
        returned.set();
    });

    ASSERT_TRUE(advanceUntil([&] { return returned.isSet(); }, 10s));
    EXPECT_EQ(*keepAlives, 1);
    // The wait is given up after at least 300 seconds on the test's clock, and that time is added
    // to the total.
    EXPECT_GE(manager().totalTimeSpentWaitingForLumendex(), 300u);
    EXPECT_EQ(m_system->count("cancel session"), 1);
    EXPECT_FALSE(manager().shouldPerformLumendexOperations());
    EXPECT_TRUE(log.contains("lumenprobe returned"));
}

} // namespace
} // namespace portavo::test
