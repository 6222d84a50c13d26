#include "paths/settings/PVConfMigrator.h"

#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Exception.h"
#include "platform/base/Guarded.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

/// Where the system keeps the rule data when the installation has none.
constexpr std::string_view systemMigrationDataBundle =
    "/System/Library/PrivateFrameworks/Portavo.framework/";
constexpr std::string_view mainArchive = "ConfMigratorPVPaths.plist";
constexpr std::string_view internalArchive = "ConfMigratorPVPathsInternal.plist";
constexpr std::string_view legacyServerPreviousFolder = "/Library/Server/Previous/";

struct TestArchives {
    Path main;
    Path internal;
};
Guarded<std::optional<TestArchives>>& testArchives = *new Guarded<std::optional<TestArchives>>;
/// Read once, at the first use: the installation's rules do not change while the daemon runs.
Guarded<const PVConfMigrator::RuleGroups*>& loadedRules =
    *new Guarded<const PVConfMigrator::RuleGroups*>(nullptr);

/// The rule data as the archives hold it. The root of an archive may hold only these classes.
const archive::ClassNames& admittedClasses() {
    static const auto& classes =
        *new archive::ClassNames{std::string(PVConfMigratorRule::className)};
    return classes;
}

Result<PVConfMigrator::RuleGroups> decodeRuleGroups(std::string_view bytes) {
    const Value root = TRY(archive::decode(bytes, admittedClasses()));
    if (!root.is(Value::Kind::Dictionary))
        return fail(PlatformError::Malformed, "The rule data holds no dictionary of groups.");
    PVConfMigrator::RuleGroups groups;
    for (const auto& [name, rules] : root.dictionary()) {
        if (!rules.is(Value::Kind::Array))
            return fail(PlatformError::NotAllowed,
                        fmt::format("The rule group \"{}\" is no list of rules.", name));
        auto& group = groups[name];
        for (const Value& archived : rules.array())
            group.push_back(TRY(PVConfMigratorRule::decode(archived)));
    }
    return groups;
}

std::string readOrNothing(const Path& file) {
    return files::read(file).value_or("");
}

PVConfMigrator::RuleGroups loadRuleGroups() {
    Path mainFile;
    Path internalFile;
    if (const auto archives = testArchives.get()) {
        mainFile = archives->main;
        internalFile = archives->internal;
    } else {
        const Path folder = PVConfMigrator::confMigratorDirectory();
        mainFile = folder / mainArchive;
        internalFile = folder / internalArchive;
    }

    auto main = decodeRuleGroups(readOrNothing(mainFile));
    if (!main)
        PVLogging::error("Failure to load ConfMigrator data: {}", main.error());
    PVConfMigrator::RuleGroups groups = main ? std::move(*main) : PVConfMigrator::RuleGroups();

    const std::string internalBytes = readOrNothing(internalFile);
    if (internalBytes.empty())
        return groups;
    auto internal = decodeRuleGroups(internalBytes);
    if (!internal || !main) {
        PVLogging::error("Failure to load Internal ConfMigrator data: {}",
                         internal ? Error(PlatformError::Failed, "The main data failed.")
                                  : internal.error());
        return groups;
    }
    for (auto& [name, rules] : *internal) {
        if (rules.empty())
            continue;
        auto& merged = groups[name];
        merged.insert(merged.end(), rules.begin(), rules.end());
    }
    return groups;
}

} // namespace

PVConfMigrator::PVConfMigrator(const PVSystem_Daemon& source, const PVSystem_Daemon* destination)
    : m_sourceIdentifier(source.longTermIdentifier()),
      m_destinationIdentifier(destination ? std::optional(destination->longTermIdentifier())
                                          : std::nullopt),
      m_doNotModifyTarget(environment::get("PVDebugDontMigrateSystemInfo").has_value()) {}

PVConfMigrator::~PVConfMigrator() = default;

// The rule data

Path PVConfMigrator::baseMigrationDataBundle() {
    Path own = installation::resource("");
    if (files::isFolder(own / "MigrationData/"))
        return own;
    PVLogging::verbose("Notice: MigrationData not found in our bundle at \"{}\", will retry with "
                       "system location.",
                       own);
    if (!files::isFolder(systemMigrationDataBundle))
        throw Exception(std::string(MissingConfMigratorData), "ConfMigrator data was not found.");
    return systemMigrationDataBundle;
}

Path PVConfMigrator::confMigratorDirectory() {
    const Path bundle = baseMigrationDataBundle();
    // The installation keeps its resources at its top, a system bundle in "Resources".
    const Path folder = bundle == installation::resource("") ? bundle / "MigrationData/"
                                                             : bundle / "Resources/MigrationData/";
    if (!files::isFolder(folder)) {
        PVLogging::error("Unable to find migration data resource!");
        throw Exception(std::string(MissingConfMigratorData), "ConfMigrator data was not found.");
    }
    return folder;
}

std::string PVConfMigrator::migrationDataVersion() {
    return std::string(installation::version());
}

const PVConfMigrator::RuleGroups& PVConfMigrator::confMigratorDictionary() {
    // A load that throws leaves nothing behind, so the next caller tries again and finds the
    // folder missing in the same way. Loaded rules are never freed: callers keep references.
    const RuleGroups* groups = loadedRules.with([](const RuleGroups*& loaded) {
        if (!loaded)
            loaded = new RuleGroups(loadRuleGroups());
        return loaded;
    });
    if (groups->empty())
        throw Exception(std::string(MissingConfMigratorData), "ConfMigrator data failed to load!.");
    return *groups;
}

void PVConfMigrator::setRuleArchivesForTesting(Path main, Path internal) {
    testArchives.set(TestArchives{std::move(main), std::move(internal)});
    loadedRules.set(nullptr);
}

void PVConfMigrator::useInstalledRuleArchives() {
    testArchives.set(std::nullopt);
    loadedRules.set(nullptr);
}

// The systems

std::shared_ptr<PVSystem_Daemon> PVConfMigrator::source() const {
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(m_sourceIdentifier);
}

std::shared_ptr<PVSystem_Daemon> PVConfMigrator::destination() const {
    if (!m_destinationIdentifier)
        return nullptr;
    return PVSystemScanner::sharedScanner().findSystemByLongTermIdentifier(
        *m_destinationIdentifier);
}

std::shared_ptr<Progress> PVConfMigrator::parentProgress() const {
    std::lock_guard lock(m_mutex);
    return m_parentProgress;
}

void PVConfMigrator::setParentProgress(std::shared_ptr<Progress> progress) {
    std::lock_guard lock(m_mutex);
    m_parentProgress = std::move(progress);
}

std::optional<PVConfMigrator::Rules> PVConfMigrator::synthesizedLegacyServerRules() const {
    std::lock_guard lock(m_mutex);
    return m_synthesizedLegacyServerRules;
}

void PVConfMigrator::setSynthesizedLegacyServerRules(std::optional<Rules> rules) {
    std::lock_guard lock(m_mutex);
    m_synthesizedLegacyServerRules = std::move(rules);
}

// Choosing rules

PVConfMigrator::Rules PVConfMigrator::synthesizeLegacyServerRulesFromPather(const PVPaths& pather) {
    if (auto rules = synthesizedLegacyServerRules())
        return *rules;
    const auto system = source();
    if (!system || !system->isLegacyServerInstall()) {
        setSynthesizedLegacyServerRules(Rules());
        return {};
    }

    Rules rules = synthesizeLegacyServerRules(pather.relevantLegacyServerPaths(),
                                              pather.doNotSearchPathsFromMigrationData());
    setSynthesizedLegacyServerRules(rules);
    return rules;
}

PVConfMigrator::Rules PVConfMigrator::synthesizeLegacyServerRules(const PathSet& relevant,
                                                                  const PathSet& doNotSearch) {
    Rules rules;
    for (const Path& path : relevant) {
        for (const Path& unsearched : doNotSearch) {
            if (!path.string().starts_with(unsearched.string()))
                continue;
            PVLogging::info("Synthesizing Legacy Server rule for unreachable path: {}", path);
            auto rule = std::make_shared<PVConfMigratorRule>();
            rule->actionType = PVConfMigratorRuleActionType::Copy;
            rule->context = PVConfMigratorRuleContext::LegacyOrMixedServer;
            rule->path = path;
            rule->alternateDestination = Path(legacyServerPreviousFolder) / path.clamped();
            rules.push_back(std::move(rule));
            break;
        }
    }
    return rules;
}

PVConfMigrator::RuleGroups PVConfMigrator::allApplicableRules(PVRequestType type) const {
    const RuleGroups& all = confMigratorDictionary();
    const auto from = source();
    const auto to = destination();
    RuleGroups applicable;
    for (const auto& [name, rules] : all) {
        Rules& kept = applicable[name];
        for (const auto& rule : rules) {
            if (rule->supportedFromSystem(from.get(), to.get(), type))
                kept.push_back(rule);
        }
    }
    if (auto synthesized = synthesizedLegacyServerRules()) {
        Rules& general = applicable[std::string(PVCONF_MIG_SECTION_GENERAL)];
        general.insert(general.end(), synthesized->begin(), synthesized->end());
    }
    return applicable;
}

// Running a group

void PVConfMigrator::migrateAllSettingsWithGroupName(std::string_view groupName) {
    PVLogging::verbose("Processing config group \"{}\"...", groupName);
    const bool forceDeferral =
        (groupName == PVCONF_MIG_SECTION_NETWORK || groupName == PVCONF_MIG_SECTION_NETSERVICES) &&
        !PVManager::isUpgradeOrSUInProgress();

    const auto request = PVManager::currentRequest();
    const PVRequestType type = request ? request->type.get() : PVRequestType::Unknown;
    const RuleGroups groups = allApplicableRules(type);
    const auto group = groups.find(groupName);

    auto& progress = PVEngineProgress::sharedEngineProgress();
    progress.enterPhase(PVEngineProgressPhaseNameSystemConfig);
    if (group == groups.end())
        return;
    for (const auto& rule : group->second) {
        if (forceDeferral)
            rule->deferredCopy = true;
        migrateWithRule(*rule);
        progress.registerPhaseProgressNewTimingItemsCompleted(PVEngineProgressPhaseNameSystemConfig,
                                                              1);
    }
}

} // namespace portavo
