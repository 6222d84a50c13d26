#pragma once

#include "engine/PVMigrationEngineElement.h"

namespace portavo {

/// Hands over the files that are to be installed at the next restart. If that fails, the request
/// gets a warning and the run goes on.
class PVCommitDeferredSandboxElement : public PVMigrationEngineElement {
public:
    using PVMigrationEngineElement::PVMigrationEngineElement;

    std::string_view className() const override { return "PVCommitDeferredSandboxElement"; }
    Result<void> run() override;
    Seconds estimatedTimeToComplete() const override { return 1s; }
};

} // namespace portavo
