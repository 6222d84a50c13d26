#pragma once

#include "engine/PVMigrationEngineElement.h"

namespace portavo {

/// Runs the kernel management tool's migrate command. It never fails the run.
class PVMigrationKernelManagementUtilityElement : public PVMigrationEngineElement {
public:
    using PVMigrationEngineElement::PVMigrationEngineElement;

    std::string_view className() const override {
        return "PVMigrationKernelManagementUtilityElement";
    }
    Result<void> run() override;
    Seconds estimatedTimeToComplete() const override { return 60s; }
    Seconds estimateTimeRemaining() const override;

private:
    bool runTool() const;
};

} // namespace portavo
