#pragma once

#include "engine/PVMigrationEngineElement.h"

namespace portavo {

/// Has the target's kernel-extension cache refreshed. It never fails the run.
class PVMigrationUpdateDriverCacheElement : public PVMigrationEngineElement {
public:
    using PVMigrationEngineElement::PVMigrationEngineElement;

    std::string_view className() const override { return "PVMigrationUpdateDriverCacheElement"; }
    Result<void> run() override;
    Seconds estimatedTimeToComplete() const override { return 1s; }
};

} // namespace portavo
