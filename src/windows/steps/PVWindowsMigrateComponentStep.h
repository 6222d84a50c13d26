#pragma once

#include "steps/PVCopyingStep.h"

#include <memory>
#include <string>
#include <string_view>

namespace portavo {

class PVCopyEngineWindowsCopier;
class PVWindowsComponent;
class PVWindowsDralPathMapper;

/// What the three PC component steps share: one component copier for each chosen component in a
/// copy engine of the step's own, run in the process phase, and the copy engine's progress, rate
/// and failures passed on to the migration engine.
///
/// After a suspension process() runs again with empty warnings. Threading is that of every step.
class PVWindowsMigrateComponentStep : public PVCopyingStep {
public:
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;

    /// Empties the copy engine; the subclass then adds its copiers with addComponentCopier().
    Result<void> prepare() override;

    // The copy engine's delegate
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;
    void copyFailedToCopyFile(const Path&, bool) override {}

    std::shared_ptr<PVWindowsDralPathMapper> windowsDralPathMap() const { return m_pathMap; }

protected:
    PVWindowsMigrateComponentStep(std::weak_ptr<PVMigrateEngine> engine,
                                  std::shared_ptr<PVWindowsDralPathMapper> pathMap);

    /// A copier of that component, in the copy engine, counted in the step's total size.
    std::shared_ptr<PVCopyEngineWindowsCopier>
    addComponentCopier(const std::shared_ptr<PVWindowsComponent>& component,
                       const std::string& progressText, const std::string& errorText);
    /// With the step's total size.
    void registerPhase(std::string_view phaseName) const;
    /// Runs the copy engine under the phase, with the warnings emptied first. The last error of
    /// this run, or none.
    Result<void> runCopiers(std::string_view phaseName);
    /// Whether the engine is stopping or suspending, when the owners are not to be fixed.
    bool isInterrupted() const { return !shouldContinue(); }
    /// Where a path of this computer is while the copy is staged.
    Path stagedPath(const Path& path) const;

private:
    const std::shared_ptr<PVWindowsDralPathMapper> m_pathMap;
};

} // namespace portavo
