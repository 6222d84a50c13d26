#pragma once

#include "engine/PVMigrationEngineElement.h"
#include "engine/elements/PVShoveElementDelegate.h"

namespace portavo {

/// Moves the staged tree of an upgrade into place.
class PVMigrationShoveElement : public PVMigrationEngineElement {
public:
    using PVMigrationEngineElement::PVMigrationEngineElement;

    std::string_view className() const override { return "PVMigrationShoveElement"; }
    Result<void> run() override;
    Seconds estimatedTimeToComplete() const override { return 10s; }

    Guarded<std::weak_ptr<PVShoveElementDelegate>> delegate;
};

} // namespace portavo
