#include "paths/settings/PVConfMigrator.h"

#include "platform/system/Installation.h"

// TODO(paths): load the rules, test and run them. Until then there are none.

namespace portavo {

PVConfMigrator::PVConfMigrator(const PVSystem_Daemon&, const PVSystem_Daemon*) {}

Path PVConfMigrator::confMigratorDirectory() {
    return installation::resource("MigrationData/");
}

std::string PVConfMigrator::migrationDataVersion() {
    return std::string(installation::version());
}

PVConfMigrator::Rules PVConfMigrator::synthesizeLegacyServerRulesFromPather(const PVPaths&) {
    return {};
}

PVConfMigrator::RuleGroups PVConfMigrator::allApplicableRules(PVRequestType) const {
    return {};
}

} // namespace portavo
