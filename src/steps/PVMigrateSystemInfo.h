#pragma once

#include "engine/PVMigrationEngineStep.h"
#include "paths/settings/PVConfMigrator.h"

#include <memory>
#include <vector>

namespace portavo {

class PVCopyEngine;
class PVCopyEngineFileCopier;
class PVPaths;
class PVSystem_Daemon;

/// Carries the computer-wide settings of a source onto the target: computer, network, time-zone
/// and application settings, the directory records other than accounts, a server source's
/// preparation, the update rules that every run needs, and repairs on the target afterwards.
///
/// Each sub-task records a resume marker once it is done, so that a restarted run skips it. The
/// phases run on the engine's queue, as the base class says.
class PVMigrateSystemInfo final : public PVMigrationEngineStep {
public:
    explicit PVMigrateSystemInfo(std::weak_ptr<PVMigrateEngine> engine);
    ~PVMigrateSystemInfo() override;

    std::string_view className() const override { return "PVMigrateSystemInfo"; }
    std::string description() const override;
    std::vector<Path> copyPaths() const override;

    /// Only what new accounts need: no settings copiers, server preparation or directory tool.
    /// Set before the first phase.
    bool onlyUpdateSystemSettings() const { return m_onlyUpdateSystemSettings; }
    void setOnlyUpdateSystemSettings(bool only) { m_onlyUpdateSystemSettings = only; }

    /// The rule set of the run's pather; null without one.
    PVConfMigrator* confMigrator() const;
    const PVConfMigrator::RuleGroups& allRuleGroups() const { return m_allRuleGroups; }
    const std::vector<std::shared_ptr<PVCopyEngineFileCopier>>& settingsCopiers() const {
        return m_settingsCopiers;
    }
    const std::shared_ptr<PVCopyEngine>& fileCopyEngine() const { return m_fileCopyEngine; }

    Seconds estimatedTimeToCompletePhase(PVStepPhase phase) const override;
    Seconds estimatedTimeRemainingForPhase(PVStepPhase phase) const override;

    Result<void> prepare() override;
    Result<void> preProcess() override;
    Result<void> process() override;
    Result<void> postProcess() override;

    // Computer settings
    void copyMachineSettings();
    /// False only when the target's time-zone link could not be made.
    bool copyTimeZone();
    bool copySystemSettings();
    bool copyRemoteManagementSettings();
    bool isHostconfigServiceEnabledOnSourceSystem(std::string_view name);
    bool copyVirtualMemorySettings();
    bool copyIgnorePremissionsSettings();
    void migrateGlobalPreferences();

    // Network settings
    void copyNetworkSettings();
    bool migrateNetworkSettings();

    // Directory records, Kerberos and server preparation
    void migrateDirectoryServicesDatabase();
    void runRecordirMigrationTool();
    void setupKerberos();
    void finishKerberosSetup();
    void prepareForServerMigration();

    // Applications, updates and repairs
    void migrateApplicationSettings();
    void updateSettings();
    void repairTarget();
    void repairDatavaultPermissions();
    void repairTimezonePermissions();
    /// Keeps the target's item at the path followed by "-orig" and copies (upgrade) or stages
    /// (migration) the source's in its place. On failure the kept item is put back. `path` is
    /// relative to the roots.
    bool deferCopyPath(const Path& path, PVSystem_Daemon& sourceSystem,
                       PVSystem_Daemon& targetSystem);

    // The copy engine's delegate
    bool copyEngineShouldContinueByFastChecking(bool fast) override;
    void transferRateChanged(double bytesPerSecond) override;
    void estimatedTimeRemainingChanged(double seconds) override;
    bool answersCopierFailed() const override { return true; }
    void copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>& error) override;

private:
    bool shouldContinue() const;
    bool isPostReboot() const;
    std::shared_ptr<PVSystem_Daemon> sourceSystem() const;
    std::shared_ptr<PVSystem_Daemon> targetSystem() const;
    /// None without a target.
    std::optional<Path> targetRoot() const;
    /// None without a source or a target.
    std::optional<Path> sourceRoot() const;
    bool targetIsRunningSystem() const;
    /// Where the source's item can be read here, made available; none if it is missing.
    std::optional<Path> availableOnSource(const Path& path) const;
    void runGroup(std::string_view group);
    void showStatus(std::string_view key);
    /// A child of the step's progress with that many units, if the step's progress is counted.
    std::shared_ptr<Progress> attachChildProgress(std::int64_t units);
    void setCompleted(const std::shared_ptr<Progress>& progress, std::optional<std::int64_t> units);

    bool m_onlyUpdateSystemSettings = false;
    std::shared_ptr<PVPaths> m_pather;
    PVConfMigrator::RuleGroups m_allRuleGroups;
    std::vector<std::shared_ptr<PVCopyEngineFileCopier>> m_settingsCopiers;
    std::shared_ptr<PVCopyEngine> m_fileCopyEngine;
};

} // namespace portavo
