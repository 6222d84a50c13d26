#pragma once

#include "platform/files/Path.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace portavo {

class PVConfMigratorRule;
class PVPaths;
class PVSystem_Daemon;
enum class PVRequestType : std::uint64_t;

// The groups of rules.
inline constexpr std::string_view PVCONF_MIG_SECTION_GENERAL = "General";
inline constexpr std::string_view PVCONF_MIG_SECTION_APPLICATIONS = "Applications";
inline constexpr std::string_view PVCONF_MIG_SECTION_TIME = "Time";
inline constexpr std::string_view PVCONF_MIG_SECTION_NETWORK = "Network";
inline constexpr std::string_view PVCONF_MIG_SECTION_NETSERVICES = "NetServices";
inline constexpr std::string_view PVCONF_MIG_SECTION_MIGRATIONONLY = "MigrationOnly";
inline constexpr std::string_view PVCONF_MIG_SECTION_INSTALLONLY = "OSInstallOnly";

/// The settings rules for one source and one destination. Thread-safe.
class PVConfMigrator {
public:
    using Rules = std::vector<std::shared_ptr<PVConfMigratorRule>>;
    using RuleGroups = std::map<std::string, Rules, std::less<>>;

    PVConfMigrator(const PVSystem_Daemon& source, const PVSystem_Daemon* destination);

    /// The resource folder "MigrationData".
    static Path confMigratorDirectory();
    static std::string migrationDataVersion();

    Rules synthesizeLegacyServerRulesFromPather(const PVPaths& pather);
    RuleGroups allApplicableRules(PVRequestType type) const;
};

} // namespace portavo
