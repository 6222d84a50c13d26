/*
 * Checks what listeners hear while the engine runs: how a time estimate is smoothed, which
 * progress the reporter passes on, and how the delegate proxy replays its state and orders its
 * events. A RecordingListener turns callbacks into short texts, so tests compare lists of texts.
 * The migration report is shared by the whole process, so its notes are compared with a copy taken
 * beforehand.
 */
#include "engine/PVEngineDelegateProxy.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressReporter.h"
#include "engine/report/PVMigrationReport.h"
#include "platform/base/queues/Progress.h"
#include "support/RecordingListener.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using namespace ::testing;

/// The notes that the shared report counted since `before`: it keeps every earlier run's.
std::map<std::string, std::uint64_t> notedSince(const std::map<std::string, PVReportNote>& before) {
    std::map<std::string, std::uint64_t> noted;
    for (const auto& [message, note] : PVMigrationReport::sharedReport().notes()) {
        const auto earlier = before.find(message);
        // A note counted 3 times before and 4 times now gives 1, and one absent before counts from
        // 0. The subtraction is unsigned, so it relies on counts that do not fall.
        const std::uint64_t times =
            note.count() - (earlier == before.end() ? 0 : earlier->second.count());
        if (times > 0)
            noted[message] = times;
    }
    return noted;
}

TEST(TimeRemaining, CountsDownSteadilyAndJumpsOnlyOverAWideGap) {
    const auto notesBefore = PVMigrationReport::sharedReport().notes();
    // Estimates fed ten seconds apart. From 570, a raw 900 does not raise the shown time, which
    // still falls by 2.5; 2000 is far enough away to be shown at once. Downwards, 1800 gives 1960,
    // while 500 is again a jump.
    const struct {
        double raw, shown;
    } everyTenSeconds[] = {{600, 600},   {590, 590},   {565, 570}, {900, 567.5},
                           {2000, 2000}, {1800, 1960}, {500, 500}, {490, 490}};

    PVTimeRemainingSmoother smoother;
    Clock::TimePoint now{};
    for (const auto& [raw, shown] : everyTenSeconds) {
        now += 10s;
        EXPECT_EQ(smoother.smoothTimeRemaining(Seconds(raw), now, 0).count(), shown) << raw;
    }
    EXPECT_THAT(notedSince(notesBefore),
                ElementsAre(Key("Time estimate jumped to longer time estimate"),
                            Key("Time estimate jumped to shorter time estimate")));
}

TEST(ProgressReporter, ReportsOnlyWhatIsWorthSeeing) {
    const auto progress = Progress::create(100);
    const auto listener = std::make_shared<RecordingListener>();
    const auto reporter = std::make_shared<PVEngineProgressReporter>(progress, listener);
    // Reading on the main queue lets work queued there earlier finish first, and the exchange
    // empties the list, so each call returns what is new since the last. The rate of 3 << 20 bytes
    // appears as "at 3".
    const auto eventsAt = [&](int percent) {
        progress->setCompletedUnitCount(percent);
        reporter->updateTransferRate(3 << 20);
        return Queue::main().sync([&] { return listener->events.exchange({}); });
    };

    EXPECT_THAT(eventsAt(40), ElementsAre("percent 40"));
    reporter->setReportTimeRemaining(true);
    reporter->updateTimeRemaining(10min);
    // From 40, a step of 4 is not worth reporting and a step of 6 is.
    EXPECT_THAT(eventsAt(44), IsEmpty());
    EXPECT_THAT(eventsAt(46), ElementsAre("minutes 10 at 3", "percent 46"));
    Clock::advance(6s);
    EXPECT_THAT(eventsAt(46), ElementsAre("minutes 10 at 3"));
    EXPECT_THAT(eventsAt(120), ElementsAre("minutes 10 at 3", "percent 100"));

    EXPECT_FALSE(reporter->oneMinuteRemainingTime());
    reporter->updateTimeRemaining(50s);
    const auto mark = reporter->oneMinuteRemainingTime();
    // The moment is fixed once 50 seconds are left; a later estimate of 5 seconds does not move
    // it.
    reporter->updateTimeRemaining(5s);
    EXPECT_TRUE(mark && reporter->oneMinuteRemainingTime() == mark);
}

// The events are read without waiting, so the replay must have reached the listener by the time
// removeDelegate() returns.
std::vector<std::string> replayOf(PVEngineDelegateProxy& proxy) {
    const auto listener = std::make_shared<RecordingListener>();
    proxy.addDelegate(listener);
    proxy.removeDelegate(listener);
    return listener->events.get();
}

TEST(EngineDelegateProxy, BringsALateListenerUpToDate) {
    const auto proxy = PVEngineDelegateProxy::create({});
    PVNWirelessChangesProtocol& wireless = *proxy;
    proxy->engineProcessingText({"Copying", "Documents"});
    proxy->enginePercentDone(12);
    proxy->engineMinutesRemaining(30, 5);
    wireless.wirelessAccessPointCreated("Direct", "secret");
    wireless.associatedWithWirelessNetwork("Home");
    wireless.willAttemptWirelessNetworkSwitch(true);

    // The replay has an order of its own, percent before text, and leaves out the sub-description
    // and the rate, hence (null). The sub-description is found in the shared progress instead.
    EXPECT_THAT(replayOf(*proxy),
                ElementsAre("percent 12", "text Copying / (null)", "minutes 30 at (null)",
                            "hosting Direct", "associated true", "switching true manual true"));
    EXPECT_EQ(PVEngineProgress::sharedEngineProgress().currentStatus().phaseSubDescription,
              "Documents");

    proxy->engineProcessingText({});
    proxy->enginePercentDone(std::nullopt);
    wireless.wirelessAccessPointDestroyed();
    wireless.disassociatedFromCurrentNetwork();
    wireless.didAttemptWirelessNetworkSwitch(false);

    // The minutes were not withdrawn above, so they alone are replayed.
    EXPECT_THAT(replayOf(*proxy), ElementsAre("minutes 30 at (null)"));
}

TEST(EngineDelegateProxy, KeepsQueuedAndWaitingEventsInOrder) {
    const auto proxy = PVEngineDelegateProxy::create({});
    const auto listener = std::make_shared<RecordingListener>();
    proxy->addDelegate(listener);

    proxy->enginePercentDone(1);
    proxy->engineStatus("KEY", {"a", "b"});
    proxy->enginePercentDone(2);
    proxy->removeDelegate(listener);
    proxy->engineStatus("LATER", {});

    EXPECT_THAT(listener->events.get(), ElementsAre("percent 1", "status KEY a,b", "percent 2"));
}

} // namespace
} // namespace portavo::test
