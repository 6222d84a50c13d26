/*
 * Runs the engine on requests for a Windows source and checks the path mapper, the analyzer and
 * the account names that come out of planning. Each test builds its request with pcRequest() and
 * hands it to the engine of the fixture. Handlers registered on the steps beforehand store what
 * they see in Guarded variables, which the test reads once the run is over. The names are read
 * back from the manager's current request.
 */
#include "accounts/PVUser.h"
#include "engine/run/EngineFixture.h"
#include "platform/base/Uuid.h"
#include "windows/PVWindowsAnalyzer.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsMigrationRequest.h"

namespace portavo::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

class EngineWindows : public EngineTest {
protected:
    std::shared_ptr<PVWindowsMigrationRequest> pcRequest(bool copiesCustomFiles) const {
        auto request = PVWindowsMigrationRequest::create();
        request->uuid.set(uuid::generate());
        request->sourceSystemLongTermIdentifier.set(
            PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, sourceUUID));
        request->copiesUsers.set(true);
        request->copiesCustomFiles.set(copiesCustomFiles);
        std::vector<PVSharedUserEntry> entries;
        // The order matters: the tests read anna's entry at 0 and ben's at 1. "Nora" is typed with
        // a capital to show that it is lowered before it is compared: it becomes "nora", which is
        // taken, and so "nora2".
        for (const auto& [pcName, typed] : {std::pair{"anna", "Nora"}, std::pair{"ben", "ben"}}) {
            PVUserEntry entry;
            entry.oldShortName = pcName;
            entry.newShortName = typed;
            entries.push_back(makeShared(std::move(entry)));
        }
        request->setUsersToTransfer(std::move(entries));
        return request;
    }

    /// As a run that was planned once and is planned again after a suspension.
    static void plannedBefore(PVWindowsMigrationRequest& request, std::string_view name) {
        // The entries are shared, so a change made through them reaches the request. pcRequest()
        // leaves shortName alone; filling it with the same name as newShortName gives the entry
        // the form it has after a run.
        for (const PVSharedUserEntry& entry : request.usersToTransfer()) {
            entry->with([&](PVUserEntry& fields) {
                if (fields.oldShortName == "ben")
                    fields.newShortName = fields.shortName = std::string(name);
            });
        }
    }
};

TEST_F(EngineWindows, GivesTheStepsAMapperAndTheUsersNamesOfTheirOwn) {
    Guarded<std::shared_ptr<PVWindowsDralPathMapper>> mapper;
    Guarded<std::shared_ptr<PVWindowsAnalyzer>> analyzer;
    steps->on("PCAccounts.process", [&](PVMigrationEngineStep& step) {
        mapper.set(step.engine()->windowsDralPathMap());
        analyzer.set(manager().windowsAnalyzer());
        return Result<>();
    });

    run(*pcRequest(true));

    EXPECT_TRUE(mapper.get());
    // The run had none from the assistant, so the engine made one for its systems.
    ASSERT_TRUE(analyzer.get());
    EXPECT_TRUE(analyzer.get()->longTermSourceSystemIdentifier());
    EXPECT_THAT(steps->callersOf("process"), Contains("PCFiles"));
    const auto request = PVManager::currentRequest();
    ASSERT_TRUE(request);
    const std::vector<PVUserEntry> entries = request->userEntries();
    // The new computer has an account "nora" already.
    EXPECT_EQ(entries.at(0).newShortName, "nora2");
    EXPECT_EQ(entries.at(0).shortName, "nora2");
    // The user object keeps the name from the PC, while the new account gets the changed one.
    EXPECT_EQ(entries.at(0).userObject->name(), "anna");
    EXPECT_EQ(entries.at(1).shortName, "ben");
}

TEST_F(EngineWindows, KeepsTheNamesOfARunThatWasPlannedBefore) {
    const auto request = pcRequest(false);
    // The account of the first planning may exist by now; it must not make the name count as taken.
    plannedBefore(*request, "nora");
    run(*request);
    const std::vector<PVUserEntry> entries = PVManager::currentRequest()->userEntries();
    // The same name became "nora2" in the test above, where it had not been planned before.
    EXPECT_EQ(entries.at(1).newShortName, "nora");
    EXPECT_EQ(entries.at(1).shortName, "nora");
    EXPECT_EQ(entries.at(1).userObject->name(), "ben");
}

TEST_F(EngineWindows, KeepsTheMapperOfItsStepsThroughASuspension) {
    Guarded<std::shared_ptr<PVWindowsDralPathMapper>> planned;
    Guarded<std::shared_ptr<PVWindowsDralPathMapper>> resumed;
    steps->on("PCAccounts.process", [&](PVMigrationEngineStep& step) {
        planned.set(step.engine()->windowsDralPathMap());
        return Result<>();
    });
    // Blocks a step that comes after PCAccounts, so the mapper of the first planning is stored by
    // the time the source is unplugged.
    const Event copying = steps->blockUntilCancelled("PCUserComponents.process");
    steps->on("PCUserComponents.resumeProcess", [&](PVMigrationEngineStep& step) {
        resumed.set(step.engine()->windowsDralPathMap());
        return Result<>();
    });
    manager().submitMigrationRequest(*pcRequest(false));
    ASSERT_TRUE(copying.waitFor(20s));

    computers->unplugOld();
    ASSERT_TRUE(reaches(PVEngineState::Suspending));
    computers->plugOldIn();

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
    // Checked first, because two null pointers would also compare equal below.
    ASSERT_TRUE(planned.get());
    // The accounts step has pointed the PC users at their homes in that one.
    EXPECT_EQ(resumed.get(), planned.get());
}

TEST_F(EngineWindows, RunsNoCustomFilesStepUnlessAsked) {
    run(*pcRequest(false));
    EXPECT_THAT(steps->callersOf("process"), Not(Contains("PCFiles")));
}

} // namespace
} // namespace portavo::test
