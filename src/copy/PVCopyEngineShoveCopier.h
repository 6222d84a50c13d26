#pragma once

#include "copy/PVCopyEngineFileCopier.h"

namespace portavo {

/// The copier of an upgrade, whose source is the target's own disk: it moves its source into place
/// instead of copying it, and never into the staging sandbox.
class PVCopyEngineShoveCopier : public PVCopyEngineFileCopier {
public:
    using PVCopyEngineFileCopier::PVCopyEngineFileCopier;

    PVCopierResult processReturningError() override;
    std::string_view className() const override { return "PVCopyEngineShoveCopier"; }
};

} // namespace portavo
