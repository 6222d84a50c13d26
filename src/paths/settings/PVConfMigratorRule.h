#pragma once

#include "platform/files/Path.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace portavo {

enum class PVConfMigratorRuleActionType : std::uint64_t {
    None = 0,
    Copy = 1,
    Keep = 2,
    Kill = 3,
    Reap = 4,
    ExcludeFromOldServers = 5,
    ExecuteTool = 6,
    SearchUserData = 7,
    ExecutePlugin = 8,
};

/// The requests and sources that a rule is limited to.
enum class PVConfMigratorRuleContext : std::uint64_t {
    Any = 0,
    OSInstall = 1,
    MigrationOnly = 2,
    LegacyServer = 3,
    SelfContainedServer = 4,
    AnyServer = 5,
    LegacyOrMixedServer = 6,
    SoftwareUpdate = 7,
};

/// One path of a system's configuration and what a migration does with it.
// TODO(paths): the stored forms, the test of applicability, tools and plug-ins.
class PVConfMigratorRule {
public:
    /// A copy rule with no option set, which leaves its path to the classification.
    bool isDefaultedCopyRule() const {
        return actionType == PVConfMigratorRuleActionType::Copy && !overwriteExistingPath &&
               !disableMigratedVersion && !skipIfDestinationExists && !skipIfLegacyServer &&
               !deferredCopy && !runsAfterRestart && skipIfOlderThan.empty() &&
               alternateDestination.empty() && maximumSourceVersion.empty() &&
               minimumSourceVersion.empty() && disallowedSourceVersions.empty();
    }

    PVConfMigratorRuleActionType actionType = PVConfMigratorRuleActionType::None;
    PVConfMigratorRuleContext context = PVConfMigratorRuleContext::Any;
    std::optional<Path> path;
    Path alternateDestination;
    std::string maximumSourceVersion;
    std::string minimumSourceVersion;
    std::set<std::string> disallowedSourceVersions;
    std::string skipIfOlderThan;
    bool overwriteExistingPath = false;
    bool disableMigratedVersion = false;
    bool skipIfDestinationExists = false;
    bool skipIfLegacyServer = false;
    bool deferredCopy = false;
    bool runsAfterRestart = false;
};

} // namespace portavo
