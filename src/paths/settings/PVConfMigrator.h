#pragma once

#include "paths/PVPathSet.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"
#include "sources/PVLongTermIdentifier.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVConfMigratorRule;
class PVPaths;
class PVSystem_Daemon;
class Progress;
enum class PVRequestType : std::uint64_t;

// The groups of rules.
inline constexpr std::string_view PVCONF_MIG_SECTION_GENERAL = "General";
inline constexpr std::string_view PVCONF_MIG_SECTION_APPLICATIONS = "Applications";
inline constexpr std::string_view PVCONF_MIG_SECTION_TIME = "Time";
inline constexpr std::string_view PVCONF_MIG_SECTION_NETWORK = "Network";
inline constexpr std::string_view PVCONF_MIG_SECTION_NETSERVICES = "NetServices";
inline constexpr std::string_view PVCONF_MIG_SECTION_MIGRATIONONLY = "MigrationOnly";
inline constexpr std::string_view PVCONF_MIG_SECTION_INSTALLONLY = "OSInstallOnly";

/// The name of the exception that missing or damaged rule data raises.
inline constexpr std::string_view MissingConfMigratorData = "MissingConfMigratorData";

/// The settings rules for one source and one destination, and the running of them.
///
/// The rules are read once per process from the resource folder "MigrationData" and shared by
/// every rule set. The systems are looked up in the scanner on every use, so a system that has gone
/// reads as none.
///
/// Thread-safe, but a rule or a group runs on the caller's thread, which is the engine's queue.
class PVConfMigrator {
public:
    using Rules = std::vector<std::shared_ptr<PVConfMigratorRule>>;
    using RuleGroups = std::map<std::string, Rules, std::less<>>;

    PVConfMigrator(const PVSystem_Daemon& source, const PVSystem_Daemon* destination);
    ~PVConfMigrator();

    /// What holds the resource folder: the installation's resources, or else the system's copy.
    /// Throws MissingConfMigratorData if neither is there.
    static Path baseMigrationDataBundle();
    /// The resource folder "MigrationData". Throws MissingConfMigratorData if it is not there.
    static Path confMigratorDirectory();
    static std::string migrationDataVersion();
    /// The rules of the process, by group, loaded on first use. Throws MissingConfMigratorData
    /// if they hold no group, on every call.
    static const RuleGroups& confMigratorDictionary();
    /// Reads the rules from these files instead of the installation's, from the next use on. For
    /// tests; rules that were handed out before stay as they were.
    static void setRuleArchivesForTesting(Path main, Path internal);
    /// Goes back to the installation's rules, from the next use on.
    static void useInstalledRuleArchives();

    /// `$NAME` is replaced by the variable, the longest name first, from left to right; what was
    /// put in is never searched again. Without an environment, this process's is used.
    static std::string
    stringBySubstitutingEnvironmentVariablesInString(std::string_view text,
                                                     const std::optional<Dictionary>& environment);

    std::shared_ptr<PVSystem_Daemon> source() const;
    std::shared_ptr<PVSystem_Daemon> destination() const;

    /// Copy rules for what a legacy server keeps where nothing else looks. Made on the first call.
    Rules synthesizeLegacyServerRulesFromPather(const PVPaths& pather);
    /// One copy rule aside into "/Library/Server/Previous/" for each relevant path that lies in a
    /// folder that is not searched.
    static Rules synthesizeLegacyServerRules(const PathSet& relevant, const PathSet& doNotSearch);
    /// Every group of the rule data, with the rules that apply to the kind of request.
    RuleGroups allApplicableRules(PVRequestType type) const;

    void migrateWithRule(PVConfMigratorRule& rule);
    void migrateAllSettingsWithGroupName(std::string_view groupName);

    /// Runs one tool with the rules' environment. Only logged if it fails.
    void executeToolAtPath(const Path& tool, const std::vector<Value>& arguments,
                           const std::optional<Path>& copyPath, bool useDeferral = false,
                           bool allowHGD = false);

    /// When set, nothing is changed on the destination, though the decisions are still logged.
    bool doNotModifyTarget() const { return m_doNotModifyTarget; }
    void setDoNotModifyTarget(bool doNotModify) { m_doNotModifyTarget = doNotModify; }
    std::shared_ptr<Progress> parentProgress() const;
    void setParentProgress(std::shared_ptr<Progress> progress);
    double parentProgressPendingUnits() const { return m_parentProgressPendingUnits; }
    void setParentProgressPendingUnits(double units) { m_parentProgressPendingUnits = units; }
    const PVLongTermIdentifier& longTermSourceSystemIdentifier() const {
        return m_sourceIdentifier;
    }
    const std::optional<PVLongTermIdentifier>& longTermDestinationSystemIdentifier() const {
        return m_destinationIdentifier;
    }
    /// None until synthesizeLegacyServerRulesFromPather() has run.
    std::optional<Rules> synthesizedLegacyServerRules() const;
    void setSynthesizedLegacyServerRules(std::optional<Rules> rules);

private:
    void migrateWithCopyRule(PVConfMigratorRule& rule);
    void migrateWithToolRule(PVConfMigratorRule& rule);
    Dictionary toolEnvironment(const std::optional<Path>& copyPath, bool useDeferral) const;

    const PVLongTermIdentifier m_sourceIdentifier;
    const std::optional<PVLongTermIdentifier> m_destinationIdentifier;
    std::atomic<bool> m_doNotModifyTarget = false;
    std::atomic<double> m_parentProgressPendingUnits = 0;

    mutable std::mutex m_mutex;
    std::shared_ptr<Progress> m_parentProgress;
    std::optional<Rules> m_synthesizedLegacyServerRules;
};

} // namespace portavo
