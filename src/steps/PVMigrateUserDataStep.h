#pragma once

#include "engine/PVMigrationEngineStep.h"
#include "engine/PVUserEntry.h"

namespace portavo {

/// Copies the home folder of every user who is transferred.
// TODO(steps): choose the homes' places, and copy them.
class PVMigrateUserDataStep : public PVMigrationEngineStep {
public:
    using PVMigrationEngineStep::PVMigrationEngineStep;

    std::string_view className() const override { return "PVMigrateUserDataStep"; }

    /// Where the entry's home goes, below the target's root. It may be asked before prepare().
    std::optional<Path> relativeDestinationUserHomeForUserDict(const PVUserEntry& entry) const {
        return entry.homeDir;
    }
};

} // namespace portavo
