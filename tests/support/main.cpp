#include "platform/base/queues/MainQueue.h"
#include "platform/system/processes/Process.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

#include <thread>

int main(int argc, char** argv) {
    using namespace portavo;

    test::isolateProcess();
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    std::thread tests([] { MainQueue::quit(RUN_ALL_TESTS()); });
    const int status = MainQueue::run();
    tests.join();
    exitProcess(status);
}
