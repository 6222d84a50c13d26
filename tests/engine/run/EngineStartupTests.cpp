// A daemon stages a migration and dies; portavo-startup runs as the restart, is killed and runs
// again; the next daemon finishes the migration.

#include "engine/run/EngineFixture.h"

#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/Preboot.h"

#include <csignal>

namespace portavo::test {
namespace {

using namespace ::testing;

const Path deferredFile = "/private/etc/deferred.conf";

class EngineStartup : public EngineTest {
protected:
    // The first daemon is this same test, run again as a child up to inFirstDaemon(). It finds its
    // parent's computers through the environment.
    void SetUp() override { m_parentsRoot = shareComputersWithChild(computers, sourceUUID); }

    void inFirstDaemon(const std::function<void()>& life) {
        ASSERT_EXIT((startDaemon(), life(), std::raise(SIGKILL)), KilledBySignal(SIGKILL), "");
    }

    Process::Exit restart(std::string faultPoint = {}) const {
        Process::Launch launch{.program = installation::program("portavo-startup"),
                               .arguments = {"--root", computers->newHostPath().bytes}};
        if (!faultPoint.empty())
            launch.environment["PORTAVO_FAULT_POINT"] = std::move(faultPoint);
        return must(Process::run(std::move(launch), 60s));
    }

private:
    std::optional<SystemRoot> m_parentsRoot;
};

TEST_F(EngineStartup, FinishesTheMigrationThatTheRestartPutInPlace) {
    inFirstDaemon([&] {
        steps->on("Files.process", [](PVMigrationEngineStep&) {
            putFile(Path("/") / sandbox() / "Projects/plan.txt", "plan");
            putFile("/private/tmp/deferred", "deferred");
            if (!manager().deferInstallSourcePath("/private/tmp/deferred", deferredFile))
                return Result<>(fail(PlatformError::Failed, "Could not defer the file."));
            return Result<>();
        });
        run();
        // What preparing the special start-up leaves.
        const std::string preboot = preboot::identifier().value();
        must(plist::write(preboot::migrationModeMarker(preboot), Dictionary{{"MigrationMode", 1}}));
        must(plist::write(preboot::bootFile(preboot),
                          Dictionary{{"Kernel Flags", "-migrationroot"}}));
    });
    ASSERT_EQ(requestOnDisk()->state.get(), PVRequestState::AwaitingShove);
    ASSERT_TRUE(preboot::isInMigrationMode());

    EXPECT_TRUE(restart("startup.movedTree").bySignal);
    ASSERT_TRUE(restart().succeeded());
    EXPECT_EQ(contentsOf("/Projects/plan.txt"), "plan");
    EXPECT_EQ(contentsOf(deferredFile), "deferred");
    EXPECT_FALSE(files::isPresent(Path("/") / sandbox()));
    EXPECT_FALSE(preboot::isInMigrationMode());

    computers->unplugOld();
    startDaemon();
    manager().scanRequestQueue();

    const Completion outcome = completion();
    EXPECT_EQ(outcome.from, PVRequestState::PostReboot);
    EXPECT_EQ(outcome.to, PVRequestState::Done);
    EXPECT_THAT(outcome.messages, IsEmpty());
    EXPECT_EQ(contentsOf("/Projects/plan.txt"), "plan");
}

} // namespace
} // namespace portavo::test
