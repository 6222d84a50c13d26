#include "engine/manager/PVManager.h"
#include "platform/base/Service.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/system/processes/Process.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/protocol/PVRequestEnums.h"
#include "steps/PVIncompatibleAppUpdater.h"
#include "support/Isolation.h"
#include "support/ScannerPlugins.h"
#include "support/Testing.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

/// The tests of a program share its process, so each test ends with the real services back,
/// without a hold on the system, without a request type that it made the manager pretend, without
/// the assistant's connection to its daemon, which never reconnects to the next test's, with the
/// incompatible-software list's refresh, which a process makes once, still to be made from the next
/// test's catalog, and with a scanner that knows none of its systems.
class ProcessRestorer final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        portavo::test::runTestEndActions();
        portavo::PVManager::releaseEveryHoldForTesting();
        portavo::restoreReplacedServices();
        portavo::PVManager::setGlobalRequestTypeOverride(portavo::PVRequestType::Unknown);
        portavo::PVSystemScanner_Client::disconnectSharedForTesting();
        portavo::PVIncompatibleAppUpdater::sharedInstance().startAfreshForTesting();
        portavo::test::returnScannerToStart();
    }
};

} // namespace

int main(int argc, char** argv) {
    using namespace portavo;

    test::isolateProcess();
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessRestorer);

    std::thread tests([] { MainQueue::quit(RUN_ALL_TESTS()); });
    const int status = MainQueue::run();
    tests.join();
    exitProcess(status);
}
