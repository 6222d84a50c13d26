#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "service/protocol/PVRequestEnums.h"

#include <set>

namespace portavo {

namespace {

using Action = PVConfMigratorRuleActionType;

bool groupCounts(std::string_view group, PVRequestType type) {
    if (group == PVCONF_MIG_SECTION_MIGRATIONONLY)
        return type == PVRequestType::Traditional;
    if (group == PVCONF_MIG_SECTION_INSTALLONLY)
        return type == PVRequestType::OSUpgrade;
    if (group == "SoftwareUpdateOnly")
        return type == PVRequestType::SoftwareUpdate;
    return group != "extraPathsToReap" && group != "OSInstallDontReap";
}

PathSet pathsOf(const PVPaths::Rules& rules, Action action) {
    PathSet paths;
    for (const auto& rule : rules) {
        if (rule->actionType == action && rule->path && !rule->isDefaultedCopyRule())
            paths.insert(*rule->path);
    }
    return paths;
}

} // namespace

const PVPaths::Rules& PVPaths::allApplicableConfMigratorRules() const {
    return m_cache->remember(PVPathsCache::Key<Rules>{"allApplicableConfMigratorRules"}, [this] {
        // A rule that several groups share counts once.
        Rules applicable;
        std::set<const PVConfMigratorRule*> taken;
        for (const auto& [group, rules] : m_confMigrator->allApplicableRules(m_migrationType)) {
            if (!groupCounts(group, m_migrationType))
                continue;
            for (const auto& rule : rules) {
                if (taken.insert(rule.get()).second)
                    applicable.push_back(rule);
            }
        }
        return applicable;
    });
}

PathSet PVPaths::allConfMigratorCopyPaths() const {
    return pathsOf(allApplicableConfMigratorRules(), Action::Copy);
}

PathSet PVPaths::allConfMigratorToolPaths() const {
    return pathsOf(allApplicableConfMigratorRules(), Action::ExecuteTool);
}

PathSet PVPaths::allConfMigratorKillPaths() const {
    return pathsOf(allApplicableConfMigratorRules(), Action::Kill);
}

PathSet PVPaths::allConfMigratorUserPaths() const {
    return pathsOf(allApplicableConfMigratorRules(), Action::SearchUserData);
}

PathSet PVPaths::allConfMigratorKeepPaths() const {
    return pathsOf(allApplicableConfMigratorRules(), Action::Keep);
}

const PathSet& PVPaths::allConfMigratorClaimedPaths() const {
    return m_cache->remember(PVPathsCache::Key<PathSet>{"allConfMigratorClaimedPaths"}, [this] {
        PathSet paths = allConfMigratorCopyPaths();
        paths.merge(allConfMigratorToolPaths());
        paths.merge(allConfMigratorKillPaths());
        paths.merge(allConfMigratorKeepPaths());
        return paths;
    });
}

} // namespace portavo
