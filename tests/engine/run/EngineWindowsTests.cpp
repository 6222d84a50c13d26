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
        for (const auto& [pcName, typed] : {std::pair{"anna", "Nora"}, std::pair{"ben", "ben"}}) {
            PVUserEntry entry;
            entry.oldShortName = pcName;
            entry.newShortName = typed;
            entries.push_back(makeShared(std::move(entry)));
        }
        request->setUsersToTransfer(std::move(entries));
        return request;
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
    EXPECT_EQ(entries.at(0).userObject->name(), "anna");
    EXPECT_EQ(entries.at(1).shortName, "ben");
}

TEST_F(EngineWindows, RunsNoCustomFilesStepUnlessAsked) {
    run(*pcRequest(false));
    EXPECT_THAT(steps->callersOf("process"), Not(Contains("PCFiles")));
}

} // namespace
} // namespace portavo::test
