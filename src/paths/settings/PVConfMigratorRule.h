#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace portavo {

class PVConfMigratorPlugin;
class PVMigrationRequest;
class PVSystem_Daemon;
enum class PVRequestType : std::uint64_t;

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
///
/// Rules are made when the rule data is loaded and shared by every rule set of the process. The
/// fields are set before a rule is shared; afterwards only `deferredCopy` and the plug-in state
/// change, and those may be read and written from any thread.
class PVConfMigratorRule {
public:
    static constexpr std::string_view className = "PVConfMigratorRule";

    PVConfMigratorRule() = default;
    PVConfMigratorRule(const PVConfMigratorRule&) = delete;
    PVConfMigratorRule& operator=(const PVConfMigratorRule&) = delete;

    /// From the readable form that the rule data is written in. Defects are logged, and the rule
    /// is still made.
    static std::shared_ptr<PVConfMigratorRule> initWithConfDict(const Dictionary& dictionary);

    // The archived form.
    Object encode() const;
    /// Fails for a field of a type that the archive may not hold there.
    static Result<std::shared_ptr<PVConfMigratorRule>> decode(const Value& archived);

    std::string description() const;

    /// Whether the rule is for this pair of systems and this kind of request. The destination is
    /// not consulted. Throws if the source's server software cannot be told.
    bool supportedFromSystem(PVSystem_Daemon* source, PVSystem_Daemon* destination,
                             PVRequestType type) const;

    /// A copy rule with no option set, which leaves its path to the classification.
    bool isDefaultedCopyRule() const;

    // Plug-ins

    /// None if the bundle is unsafe, has no principal class or one of another kind.
    static std::shared_ptr<PVConfMigratorPlugin>
    loadPlugin(const Path& bundle, const std::shared_ptr<PVMigrationRequest>& request);
    /// What a plug-in rule expects to take; 0 for every other rule.
    Seconds estimateTime();
    void executePlugin();
    /// Waits for the plug-in for its own estimate and three minutes more.
    static void executeSpecificPlugin(const std::shared_ptr<PVConfMigratorPlugin>& plugin);

    /// Null until loaded, and when loading failed.
    std::shared_ptr<PVConfMigratorPlugin> plugin() const;
    void setPlugin(std::shared_ptr<PVConfMigratorPlugin> plugin);
    bool attemptedPluginLoad() const;
    void setAttemptedPluginLoad(bool attempted);

    // The rule

    Value identifier;
    std::vector<std::shared_ptr<PVConfMigratorRule>> children;
    PVConfMigratorRuleActionType actionType = PVConfMigratorRuleActionType::None;
    PVConfMigratorRuleContext context = PVConfMigratorRuleContext::Any;
    /// Absolute within a system root.
    std::optional<Path> path;
    std::string maximumSourceVersion;
    std::string minimumSourceVersion;
    std::set<std::string> disallowedSourceVersions;
    /// Where a copy goes instead of `path`; empty for none.
    Path alternateDestination;
    /// Checksums of shipped defaults, which are not copied.
    std::set<std::uint32_t> skipChecksums;
    /// A short version: a source bundle older than this is not copied.
    std::string skipIfOlderThan;
    /// Numbers among them are passed as their text.
    std::vector<Value> toolArguments;
    /// The tool, or the plug-in bundle.
    std::optional<Path> toolPath;
    bool overwriteExistingPath = false;
    bool disableMigratedVersion = false;
    bool skipIfDestinationExists = false;
    bool skipIfLegacyServer = false;
    /// A group run may set this on a shared rule.
    std::atomic<bool> deferredCopy = false;
    bool allowHGD = false;
    bool runsAfterRestart = false;

private:
    void loadPluginOnce();
    /// Empty while no plug-in is loaded.
    std::string pluginClassName() const;

    mutable std::mutex m_pluginMutex;
    std::shared_ptr<PVConfMigratorPlugin> m_plugin;
    bool m_attemptedPluginLoad = false;
};

} // namespace portavo
