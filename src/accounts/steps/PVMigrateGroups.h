#pragma once

#include "engine/PVMigrationEngineStep.h"

namespace portavo {

class PVDBAccess;
class PVGroup;

/// Recreates the source's groups on the target and copies their members, once the accounts are
/// there. It never fails the run. Threading is that of every step.
class PVMigrateGroups : public PVMigrationEngineStep {
public:
    using Groups = std::vector<std::shared_ptr<PVGroup>>;

    using PVMigrationEngineStep::PVMigrationEngineStep;

    std::string_view className() const override { return "PVMigrateGroups"; }
    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    Result<void> postProcess() override;

    /// False only if the target's database cannot be opened.
    bool migrateGroups();
    /// Answers the source's groups whose members are to be copied.
    Groups createGroupsInDB(PVDBAccess& database);
    static bool deleteGroup(const PVGroup& group, PVDBAccess& database);
    /// Without its members, and under a free id if its own is taken.
    bool createGroup(const PVGroup& group, PVDBAccess& database);

private:
    void deleteCompanionOf(const std::string& name, PVDBAccess& database);
};

} // namespace portavo
