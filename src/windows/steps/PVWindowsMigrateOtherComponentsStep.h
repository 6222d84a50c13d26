#pragma once

#include "windows/steps/PVWindowsMigrateComponentStep.h"

namespace portavo {

/// Copies the PC's other disks into one "Files From <disk>" folder each under "/Users/Shared",
/// and gives those folders the owner and mode of "/Users/Shared".
class PVWindowsMigrateOtherComponentsStep final : public PVWindowsMigrateComponentStep {
public:
    static std::shared_ptr<PVWindowsMigrateOtherComponentsStep>
    create(std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap);
    static std::uint64_t finalSizeWithEngine(PVMigrateEngine& engine);

    std::string_view className() const override { return "PVWindowsMigrateOtherComponentsStep"; }
    Result<void> prepare() override;
    Result<void> process() override;

    void copierStarted(PVCopyEngineCopier& copier) override;

private:
    using PVWindowsMigrateComponentStep::PVWindowsMigrateComponentStep;
};

} // namespace portavo
