#pragma once

#include "steps/PVCopyingStep.h"

#include "windows/PVWindowsCustomPath.h"

#include <memory>
#include <vector>

namespace portavo {

/// Copies the custom paths that the managed settings name for a PC: one path copier per migrated
/// user for a path in a user's home or bound for one, else one, and gives what arrived its owner,
/// the group "staff" and mode 0755.
///
/// Only made when the request copies custom files. prepare() may run twice and after a
/// suspension process() runs again with empty warnings. Threading is that of every step.
class PVWindowsMigrateFilesStep final : public PVCopyingStep {
public:
    static std::shared_ptr<PVWindowsMigrateFilesStep> create(std::weak_ptr<PVMigrateEngine> engine);
    /// The custom paths are sized by the analyzer, not here.
    static std::uint64_t finalSizeWithEngine(PVMigrateEngine&) { return 0; }

    std::string_view className() const override { return "PVWindowsMigrateFilesStep"; }
    std::string description() const override;
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;

    Result<void> prepare() override;
    /// The last copier's warning of this run, or none.
    Result<void> process() override;

    /// From the run's analyzer, which analyses the PC first if it has not yet.
    void setupCopiers();
    void setupCopiersForCustomPaths(const std::vector<PVWindowsCustomPath>& paths);

    // The copy engine's delegate
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;
    void copierSuceeded(PVCopyEngineCopier& copier) override;
    void copyFailedToCopyFile(const Path&, bool) override {}

private:
    explicit PVWindowsMigrateFilesStep(std::weak_ptr<PVMigrateEngine> engine);
};

} // namespace portavo
