#pragma once

#include "windows/steps/PVWindowsMigrateComponentStep.h"

namespace portavo {

/// Copies each PC user's chosen components into the new home, gives the home its owner and
/// collects, by component type, what the per-user helper is to import.
class PVWindowsMigrateUserComponentsStep final : public PVWindowsMigrateComponentStep {
public:
    static std::shared_ptr<PVWindowsMigrateUserComponentsStep>
    create(std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap);
    /// The size of every chosen component of every user.
    static std::uint64_t finalSizeWithEngine(PVMigrateEngine& engine);

    std::string_view className() const override { return "PVWindowsMigrateUserComponentsStep"; }
    Result<void> prepare() override;
    /// Fixes the owners of all homes also after a failed copy, unless the engine is stopping.
    Result<void> process() override;

    void copierStarted(PVCopyEngineCopier& copier) override;
    void copierSuceeded(PVCopyEngineCopier& copier) override;

private:
    using PVWindowsMigrateComponentStep::PVWindowsMigrateComponentStep;
};

} // namespace portavo
