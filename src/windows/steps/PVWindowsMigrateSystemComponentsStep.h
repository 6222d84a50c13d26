#pragma once

#include "windows/steps/PVWindowsMigrateComponentStep.h"

namespace portavo {

/// Copies the PC's shared data into the shared folder for PC files, and gives that folder the
/// owner and mode of the computer's "/Users/Shared".
class PVWindowsMigrateSystemComponentsStep final : public PVWindowsMigrateComponentStep {
public:
    static std::shared_ptr<PVWindowsMigrateSystemComponentsStep>
    create(std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap);
    static std::uint64_t finalSizeWithEngine(PVMigrateEngine& engine);

    std::string_view className() const override { return "PVWindowsMigrateSystemComponentsStep"; }
    Result<void> prepare() override;
    Result<void> process() override;

    void copierStarted(PVCopyEngineCopier& copier) override;

private:
    using PVWindowsMigrateComponentStep::PVWindowsMigrateComponentStep;
};

} // namespace portavo
