#pragma once

#include "engine/PVMigrateEngine.h"
#include "engine/PVMigrationStepFactory.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "support/RecordingListener.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {

/// The real manager, engine and steps between the two sample computers.
class StepRun : public ::testing::Test {
protected:
    using Completion = RecordingListener::Completion;

    void SetUp() override;
    void TearDown() override { returnEngineToIdle(); }

    static PVManager& manager() { return PVManager::sharedManager(); }
    static PVMigrateEngine& engine() { return *manager().engine(); }
    /// Where the run stages what it copies onto the new computer.
    static Path staged();

    /// From the old computer, with nothing chosen yet.
    std::shared_ptr<PVMigrationRequest> newRequest() const;
    /// Sends the request and waits for the run to end.
    Completion run(const PVMigrationRequest& request);
    /// Has the engine hold the request as done, from the old computer onto the new one, with a
    /// classification of the old one, so that a step can be driven by hand beside it.
    std::shared_ptr<PVMigrationRequest> hold(PVMigrationRequest& request);

    std::optional<SampleComputers> computers;
    const std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

std::vector<std::string> messageTexts(const std::vector<Error>& messages);

} // namespace portavo::test
