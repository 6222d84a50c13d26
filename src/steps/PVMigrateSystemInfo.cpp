#include "steps/PVMigrateSystemInfo.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineFileCopier.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <cmath>

namespace portavo {
namespace {

constexpr std::int64_t postProcessUnits = 5;

} // namespace

PVMigrateSystemInfo::PVMigrateSystemInfo(std::weak_ptr<PVMigrateEngine> engine)
    : PVMigrationEngineStep(std::move(engine)), m_pather(PVManager::sharedManager().pathSystem()) {
    const auto request = migrationRequest();
    m_fileCopyEngine =
        request ? std::make_shared<PVCopyEngine>(request) : std::make_shared<PVCopyEngine>();
    if (request)
        m_fileCopyEngine->setUidGidTranslator(request->uidgidTranslator());
}

PVMigrateSystemInfo::~PVMigrateSystemInfo() = default;

PVConfMigrator* PVMigrateSystemInfo::confMigrator() const {
    return m_pather ? &m_pather->confMigrator() : nullptr;
}

std::string PVMigrateSystemInfo::description() const {
    std::vector<std::string_view> kinds;
    if (const auto request = migrationRequest()) {
        if (request->copiesMachineSettings.get())
            kinds.push_back("machine settings");
        if (request->copiesNetworkSettings.get())
            kinds.push_back("network settings");
        if (request->copiesApplicationSettings())
            kinds.push_back("application settings");
        if (request->copiesTimeZoneSettings.get())
            kinds.push_back("timezone");
    }
    return fmt::format("Migrating {}{}", fmt::join(kinds, ", "), m_fileCopyEngine->description());
}

std::vector<Path> PVMigrateSystemInfo::copyPaths() const {
    return m_fileCopyEngine->sourcePaths();
}

// Estimates

Seconds PVMigrateSystemInfo::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    const auto request = migrationRequest();
    const bool postReboot = request && request->state.get() == PVRequestState::PostReboot;
    switch (phase) {
    case PVStepPhase::PreProcess:
        return Seconds(1.0);
    case PVStepPhase::Process:
        if (m_onlyUpdateSystemSettings || !request || !request->copiesMachineSettings.get() ||
            postReboot)
            return Seconds(0.0);
        return Seconds(m_fileCopyEngine->estimatedTimeToComplete());
    case PVStepPhase::PostProcess: {
        Seconds total(postReboot ? 40.0 : 10.0);
        const std::string_view updateGroup = PVManager::isUpgradeOrSUInProgress()
                                                 ? PVCONF_MIG_SECTION_INSTALLONLY
                                                 : PVCONF_MIG_SECTION_MIGRATIONONLY;
        for (std::string_view group :
             {PVCONF_MIG_SECTION_APPLICATIONS, PVCONF_MIG_SECTION_TIME, PVCONF_MIG_SECTION_GENERAL,
              PVCONF_MIG_SECTION_NETSERVICES, PVCONF_MIG_SECTION_NETWORK, updateGroup}) {
            if (const auto found = m_allRuleGroups.find(group); found != m_allRuleGroups.end()) {
                for (const auto& rule : found->second)
                    total += rule->estimateTime();
            }
        }
        return total;
    }
    case PVStepPhase::PreShove:
    case PVStepPhase::Unknown:
        break;
    }
    return Seconds(0.0);
}

Seconds PVMigrateSystemInfo::estimatedTimeRemainingForPhase(PVStepPhase phase) const {
    if (phase == PVStepPhase::Process)
        return Seconds(m_fileCopyEngine->estimatedTimeRemaining());
    return PVMigrationEngineStep::estimatedTimeRemainingForPhase(phase);
}

// Phases

Result<void> PVMigrateSystemInfo::prepare() {
    TRY(PVMigrationEngineStep::prepare());
    const auto request = migrationRequest();
    if (!request)
        return {};

    if (!m_onlyUpdateSystemSettings && request->copiesMachineSettings.get() && !isPostReboot() &&
        m_pather) {
        auto copiers = PVPathGroups::copiersForGrouping(PVPathGrouping::Settings, *m_pather);
        if (copiers)
            m_settingsCopiers = std::move(*copiers);
        else
            PVLogging::error("No settings copiers: {}", copiers.error());
    }
    if (const auto* rules = confMigrator())
        m_allRuleGroups = rules->allApplicableRules(request->type.get());

    const auto countOf = [&](std::string_view group) -> std::uint64_t {
        const auto found = m_allRuleGroups.find(group);
        return found == m_allRuleGroups.end() ? 0 : found->second.size();
    };
    std::uint64_t items = m_settingsCopiers.size();
    if (request->copiesApplicationSettings())
        items += countOf(PVCONF_MIG_SECTION_APPLICATIONS);
    if (request->copiesNetworkSettings.get())
        items += countOf(PVCONF_MIG_SECTION_NETWORK);
    if (request->copiesMachineSettings.get())
        items += countOf(PVCONF_MIG_SECTION_GENERAL) + countOf(PVCONF_MIG_SECTION_TIME);

    PVEngineProgress::sharedEngineProgress().registerNewPhase({
        .identifier = PVEngineProgressPhaseNameSystemConfig,
        .phaseTimeType = PVEngineProgressPhaseTimeType::Timed,
        .totalItems = items,
        .expectedTime = Seconds(300.0),
    });
    return {};
}

Result<void> PVMigrateSystemInfo::preProcess() {
    TRY(PVMigrationEngineStep::preProcess());
    if (isPostReboot())
        return {};
    setupKerberos();
    if (!m_onlyUpdateSystemSettings) {
        if (const auto source = sourceSystem(); source && !source->isClientInstall())
            prepareForServerMigration();
        runRecordirMigrationTool();
    }
    return {};
}

Result<void> PVMigrateSystemInfo::process() {
    TRY(PVMigrationEngineStep::process());
    const auto request = migrationRequest();
    if (!request || !request->copiesMachineSettings.get() || isPostReboot())
        return {};
    PVLogging::verbose("Copying \"Computer\" Settings");
    m_fileCopyEngine->setParentProgress(parentProgress.get());
    m_fileCopyEngine->setParentProgressPendingUnits(
        progressPercentageForPhase(PVStepPhase::Process) * 100.0);
    PVEngineProgress::sharedEngineProgress().enterPhase(PVEngineProgressPhaseNameSystemConfig);
    // Nothing is added here: the settings copiers run one at a time with the computer settings.
    m_fileCopyEngine->run();
    return {};
}

Result<void> PVMigrateSystemInfo::postProcess() {
    TRY(PVMigrationEngineStep::postProcess());
    const auto request = migrationRequest();
    if (!request)
        return {};

    const double share = progressPercentageForPhase(PVStepPhase::PostProcess) * 100.0;
    const auto parent = parentProgress.get();
    const auto own = progress.get();
    const bool tracked = share >= 1.0 && parent;
    if (tracked) {
        PVManager::sharedManager().progressQueue().sync([&] {
            own->setTotalUnitCount(postProcessUnits);
            parent->addChild(own, static_cast<std::int64_t>(share));
            PVLogging::verbose("Settings progress set up: {}", own->description());
        });
    }
    const auto step = [&](std::int64_t units) {
        if (tracked)
            setCompleted(own, units);
    };

    const auto source = sourceRoot();
    const auto target = targetRoot();
    PVLogging::verbose("Migrating system info from {} to {}",
                       source ? source->string() : std::string("(no source)"),
                       target ? target->string() : std::string("(no target)"));

    if (request->copiesMachineSettings.get()) {
        copyMachineSettings();
        step(1);
    }
    if (!shouldContinue())
        return {};
    if (request->copiesNetworkSettings.get()) {
        copyNetworkSettings();
        step(2);
    }
    migrateApplicationSettings();
    step(3);
    updateSettings();
    step(4);
    repairTarget();
    finishKerberosSetup();
    if (share >= 1.0)
        setCompleted(own, std::nullopt);
    return {};
}

// The copy engine's delegate

bool PVMigrateSystemInfo::copyEngineShouldContinueByFastChecking(bool) {
    return shouldContinue();
}

void PVMigrateSystemInfo::transferRateChanged(double bytesPerSecond) {
    if (const auto owner = engine())
        owner->transferRateChanged(bytesPerSecond, *this);
}

void PVMigrateSystemInfo::estimatedTimeRemainingChanged(double) {
    if (const auto owner = engine())
        owner->timeRemainingChangedForStep(*this);
}

void PVMigrateSystemInfo::copierFailed(PVCopyEngineCopier& copier, const std::optional<Error>&) {
    const auto destination = copier.destinationPath();
    PVLogging::info(" = Preserved Existing {}",
                    destination ? destination->string() : std::string(absentText));
}

// Helpers

bool PVMigrateSystemInfo::shouldContinue() const {
    const auto owner = engine();
    return owner && owner->elementsShouldContinue();
}

bool PVMigrateSystemInfo::isPostReboot() const {
    const auto request = migrationRequest();
    return request && request->state.get() == PVRequestState::PostReboot;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateSystemInfo::sourceSystem() const {
    const auto request = migrationRequest();
    return request ? request->sourceSystem.get() : nullptr;
}

std::shared_ptr<PVSystem_Daemon> PVMigrateSystemInfo::targetSystem() const {
    const auto request = migrationRequest();
    return request ? request->targetSystem.get() : nullptr;
}

std::optional<Path> PVMigrateSystemInfo::sourceRoot() const {
    const auto source = sourceSystem();
    return source ? source->path() : std::nullopt;
}

std::optional<Path> PVMigrateSystemInfo::targetRoot() const {
    const auto target = targetSystem();
    return target ? target->path() : std::nullopt;
}

bool PVMigrateSystemInfo::targetIsRunningSystem() const {
    const auto root = targetRoot();
    return root && root->isRoot();
}

std::optional<Path> PVMigrateSystemInfo::availableOnSource(const Path& path) const {
    const auto source = sourceSystem();
    const auto access = source ? source->fileSystem() : nullptr;
    return access ? access->makeAvailable(path) : std::nullopt;
}

void PVMigrateSystemInfo::runGroup(std::string_view group) {
    if (auto* rules = confMigrator())
        rules->migrateAllSettingsWithGroupName(group);
    else
        PVLogging::error("No settings rules to run the group {}", group);
}

void PVMigrateSystemInfo::showStatus(std::string_view key) {
    if (const auto owner = engine())
        owner->migrateProgressString(localized(key), *this);
}

std::shared_ptr<Progress> PVMigrateSystemInfo::attachChildProgress(std::int64_t units) {
    const auto own = progress.get();
    std::shared_ptr<Progress> child;
    PVManager::sharedManager().progressQueue().sync([&] {
        if (own->totalUnitCount() <= 0)
            return;
        child = Progress::create(units);
        own->addChild(child, 1);
        PVLogging::verbose("Settings progress attached: {}", child->description());
    });
    return child;
}

void PVMigrateSystemInfo::setCompleted(const std::shared_ptr<Progress>& progress,
                                       std::optional<std::int64_t> units) {
    if (!progress)
        return;
    PVManager::sharedManager().progressQueue().sync([&] {
        progress->setCompletedUnitCount(units.value_or(progress->totalUnitCount()));
        PVLogging::verbose("Settings progress: {}", progress->description());
    });
}

} // namespace portavo
