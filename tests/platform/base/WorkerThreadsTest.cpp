#include "platform/base/queues/WorkerThreads.h"
#include "support/Testing.h"

#include <atomic>
#include <latch>
#include <thread>

namespace portavo {
namespace {

TEST(WorkerThreads, RunsNoMoreTasksAtOnceThanItHasThreadsAndEveryTaskBeforeItEnds) {
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::atomic<int> done = 0;
    {
        WorkerThreads pool(3);
        for (int task = 0; task < 60; ++task)
            pool.add([&] {
                const int now = ++running;
                int most = mostAtOnce;
                while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
                }
                std::this_thread::sleep_for(1ms);
                --running;
                ++done;
            });
    }
    EXPECT_EQ(done, 60);
    EXPECT_EQ(mostAtOnce, 3);
}

TEST(WorkerThreads, HoldsTheCallerBackWhileItsQueueIsFullUntilHalfOfItIsDone) {
    WorkerThreads pool(1, 4);
    std::latch release(1);
    std::atomic<int> done = 0;
    for (int task = 0; task < 4; ++task)
        pool.add([&] {
            release.wait();
            ++done;
        });
    std::atomic<bool> added = false;
    std::thread caller([&] {
        pool.add([&] { ++done; });
        added = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(added) << "a fifth task was taken while four waited";
    release.count_down();
    caller.join();
    EXPECT_GE(done, 2) << "the caller went on before half of the queue was done";
    pool.waitForAll();
    EXPECT_EQ(done, 5);
}

} // namespace
} // namespace portavo
