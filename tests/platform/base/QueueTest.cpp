#include "platform/base/Exception.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Timer.h"
#include "support/Testing.h"

#include <filesystem>
#include <numeric>
#include <thread>

namespace portavo {
namespace {

TEST(Queue, SerialTasksKeepTheirOrderAndNeverOverlap) {
    const Queue queue = Queue::serial("test");
    std::vector<int> order;
    int unguarded = 0;
    std::thread rival([&] {
        for (int round = 0; round < 2000; ++round)
            queue.sync([&] { ++unguarded; });
    });
    for (int number = 0; number < 2000; ++number) {
        queue.async([&, number] {
            order.push_back(number);
            ++unguarded;
        });
    }
    rival.join();
    EXPECT_EQ(queue.sync([&] { return unguarded; }), 4000);
    EXPECT_TRUE(std::ranges::is_sorted(order));
}

TEST(Queue, IdleQueuesCostNoThreadAndBlockedTasksStarveNobody) {
    // Threads that earlier tests left to the shared pool are not these queues'.
    const auto threads = [] {
        return std::ranges::distance(std::filesystem::directory_iterator("/proc/self/task"));
    };
    const auto before = threads();
    std::vector<Queue> queues;
    for (int count = 0; count < 1000; ++count) {
        queues.push_back(Queue::serial("idle"));
        queues.back().sync([] {});
    }
    EXPECT_LT(threads(), before + 10);

    const Event released;
    for (int count = 0; count < 100; ++count)
        queues[count].async([released] { released.wait(); });
    queues.back().async([released] { released.set(); });
    EXPECT_TRUE(released.waitFor(20s));
}

TEST(Queue, EnteringTheCurrentQueueIsCaughtEvenThroughOthers) {
    const Queue queue = Queue::serial("test");
    for (const Queue& between : {Queue::serial("other"), Queue::main()})
        EXPECT_THROW(queue.sync([&] { between.sync([&] { queue.sync([] {}); }); }), Exception);
    EXPECT_EQ(queue.sync([] { return 1; }), 1) << "An exception must not leave the queue taken";
    EXPECT_TRUE(Queue::main().sync([] { return Queue::main().sync(MainQueue::isMainThread); }));
}

TEST(Queue, ConcurrentTasksRunSideBySide) {
    const Queue queue = Queue::concurrent("test");
    const Semaphore arrived;
    const Event released;
    constexpr int count = 8;
    for (int task = 0; task < count; ++task) {
        queue.async([arrived, released] {
            arrived.signal();
            released.wait();
        });
    }
    for (int task = 0; task < count; ++task)
        EXPECT_TRUE(arrived.waitFor(20s)) << "Task " << task << " waited for another to end";
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
    released.set();
}

TEST(MainQueue, AToolkitsLoopIsWokenAndRunsTheWaitingTasks) {
    Queue::main().sync([] {
        std::atomic<int> wakeUps = 0;
        MainQueue::setWakeHandler([&] { ++wakeUps; });
        const ScopeGuard restore([] { MainQueue::setWakeHandler({}); });
        EXPECT_EQ(wakeUps, 1) << "Tasks may already be waiting";

        std::vector<int> ran;
        std::thread([&] {
            Queue::main().async([&] {
                ran.push_back(1);
                Queue::main().async([&] { ran.push_back(3); });
            });
            Queue::main().async([&] { ran.push_back(2); });
        }).join();
        EXPECT_EQ(wakeUps, 3);
        EXPECT_TRUE(ran.empty());
        MainQueue::drain();
        EXPECT_THAT(ran, ::testing::ElementsAre(1, 2)) << "A drain ends with what was waiting";
        MainQueue::drain();
        EXPECT_THAT(ran, ::testing::ElementsAre(1, 2, 3));
    });
}

TEST(MainQueue, RunsNestedWhileATaskWaitsForIt) {
    EXPECT_TRUE(Queue::main().sync([] {
        const Semaphore answered;
        Queue::global().async([answered] {
            Queue::main().sync([] {});
            answered.signal();
        });
        return answered.waitRunningMainQueue(20s) && !answered.waitRunningMainQueue(1ms);
    }));
}

TEST(Clock, AdvancingFiresWhatFallsDueAndNothingElse) {
    const Queue queue = Queue::serial("timers");
    const Semaphore fired;
    const Timer hourly = Timer::repeating(queue, 1h, [fired] { fired.signal(); });
    Timer canceled = Timer::once(queue, 30min, [] { ADD_FAILURE(); });
    const Timer late = Timer::once(queue, 100h, [] { ADD_FAILURE(); });
    canceled.cancel();

    for (const auto jump : {1h, 10h}) {
        Clock::advance(jump);
        EXPECT_TRUE(fired.waitFor(20s));
        EXPECT_FALSE(fired.waitFor(10ms)) << "Missed periods are not made up for";
    }
    EXPECT_TRUE(late.isActive());
}

TEST(Clock, AShortWaitIsNotHeldUpByALongerOne) {
    const Timer distant = Timer::once(Queue::global(), 1h, [] {});
    for (int round = 0; round < 20; ++round)
        EXPECT_FALSE(Semaphore().waitFor(1ms));
}

TEST(Clock, AdvancingEndsATimedWait) {
    std::atomic<bool> timedOut = false;
    std::thread waiter([&] { timedOut = !Semaphore().waitFor(24h); });
    EXPECT_TRUE(test::eventually([&] {
        Clock::advance(24h);
        return timedOut.load();
    }));
    waiter.join();
}

} // namespace
} // namespace portavo
