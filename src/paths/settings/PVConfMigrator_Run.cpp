#include "copy/PVQuarantineManager.h"
#include "engine/PVMigrationRequest.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPaths.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Digest.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/packages/Bundle.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/Environment.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"
#include "utils/access/PVSystem_FileManager_DralOS.h"

#include <fmt/ranges.h>

namespace portavo {

namespace {

using Lookup = PVSystem_FileManagerProtocol::Lookup;

/// The copies of a rule stand apart from the record of copied paths: a rule must copy its item
/// even when a step copied the same path, or another rule did.
constexpr PVItemCopyOptions untracked{.trackCompletion = false};

std::optional<packages::BundleVersion> bundleVersionAt(const Path& path) {
    const auto bundle = packages::Bundle::open(path);
    if (!bundle)
        return std::nullopt;
    return bundle->version();
}

/// What a tool is told of a place: where the host sees it, since a tool reads the host's "/".
std::optional<std::string> forTool(const std::optional<Path>& path) {
    if (!path)
        return std::nullopt;
    const auto host = files::hostPath(*path);
    return host ? std::optional(host->bytes) : std::nullopt;
}

std::string textOf(const Value& value) {
    if (auto path = value.asPath(); path && value.is(Value::Kind::Url))
        return path->string();
    if (auto text = value.asString())
        return *text;
    if (value.is(Value::Kind::Integer) || value.is(Value::Kind::Unsigned) ||
        value.is(Value::Kind::Bool))
        return std::to_string(value.asInteger().value_or(0));
    if (auto number = value.asReal())
        return fmt::format("{}", *number);
    return value.description();
}

} // namespace

// Substitution

std::string PVConfMigrator::stringBySubstitutingEnvironmentVariablesInString(
    std::string_view text, const std::optional<Dictionary>& environment) {
    Dictionary variables;
    if (environment) {
        variables = *environment;
    } else {
        for (const auto& [name, value] : environment::all())
            variables.emplace(name, value);
    }

    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t dollar = text.find('$', at);
        if (dollar == std::string_view::npos) {
            result.append(text.substr(at));
            break;
        }
        result.append(text.substr(at, dollar - at));
        const std::string_view rest = text.substr(dollar + 1);
        const std::pair<const std::string, Value>* longest = nullptr;
        for (const auto& entry : variables) {
            if (!entry.first.empty() && rest.starts_with(entry.first) &&
                (!longest || entry.first.size() > longest->first.size()))
                longest = &entry;
        }
        if (!longest) {
            result.push_back('$');
            at = dollar + 1;
            continue;
        }
        result.append(textOf(longest->second));
        at = dollar + 1 + longest->first.size();
    }
    return result;
}

// One rule

void PVConfMigrator::migrateWithRule(PVConfMigratorRule& rule) {
    const auto request = PVManager::currentRequest();
    const bool postReboot = request && request->state.get() == PVRequestState::PostReboot;
    if (rule.runsAfterRestart && !postReboot) {
        PVLogging::verbose("Rejecting rule; We are not in a post-reboot phase, but this rule "
                           "requires it.");
        return;
    }
    if (!rule.runsAfterRestart && postReboot) {
        PVLogging::verbose("Rejecting rule; We are in a post-reboot phase, but this rule has to "
                           "run pre-reboot.");
        return;
    }

    const PVRequestType type = request ? request->type.get() : PVRequestType::Unknown;
    if (!rule.supportedFromSystem(source().get(), destination().get(), type))
        return;
    PVLogging::verbose("Rule accepted for procesing.");

    switch (rule.actionType) {
    case PVConfMigratorRuleActionType::Copy:
        migrateWithCopyRule(rule);
        break;
    case PVConfMigratorRuleActionType::ExecuteTool:
        migrateWithToolRule(rule);
        break;
    case PVConfMigratorRuleActionType::ExecutePlugin:
        rule.executePlugin();
        break;
    default:
        break;
    }
}

void PVConfMigrator::migrateWithCopyRule(PVConfMigratorRule& rule) {
    const auto from = source();
    const auto to = destination();
    const auto sourceFiles = from ? from->fileSystem() : nullptr;
    const auto targetFiles = to ? to->fileSystem() : nullptr;
    const std::optional<Path> destinationRoot = targetFiles ? targetFiles->slash() : std::nullopt;
    if (!rule.path || !sourceFiles || !destinationRoot)
        return;
    const Path& rulePath = *rule.path;

    if (!sourceFiles->pathToRemoteFile(rulePath, Lookup::MakeAvailable).exists)
        return;
    const Path sourceItem =
        sourceFiles->pathToRemoteFile(rulePath, Lookup::MakeAvailable).localPath;
    const Path requested = rule.alternateDestination.empty() ? rulePath : rule.alternateDestination;
    PVManager& manager = PVManager::sharedManager();
    const auto pather = manager.pathSystem();
    const std::optional<Path> safe =
        manager.safeDestinationForIntendedDestination(requested, pather.get());
    // Joining nothing to the root would aim the copy at the root itself.
    if (!safe) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, requested,
                         "there is no safe destination");
        return;
    }
    if (safe->string() != requested.string())
        PVLogging::info("Rule destination changed due to HGD Check; possibly malicious symlink? "
                        "({} -> {})",
                        requested, *safe);
    const Path destinationItem = *destinationRoot / safe->clamped();
    const bool upgradeOrUpdate = PVManager::isUpgradeOrSUInProgress();
    const bool defer = rule.deferredCopy && !upgradeOrUpdate;
    bool overwrite = rule.overwriteExistingPath;

    if (rule.skipIfDestinationExists && files::isPresent(destinationItem))
        return;

    // Shipped defaults are no settings of the person's.
    if (!rule.skipChecksums.empty()) {
        std::set<std::uint32_t> checksums = rule.skipChecksums;
        const Path templateCopy = *destinationRoot /
                                  Path(PVSystem_FileManager_DralOS::dataTemplateFolder).clamped() /
                                  rulePath.clamped();
        if (auto shipped = crc32OfFile(templateCopy))
            checksums.insert(*shipped);
        const auto checksum = crc32OfFile(sourceItem);
        if (!checksum) {
            PVLogging::error("Unable to compute checksum for {}", sourceItem);
            return;
        }
        if (checksums.contains(*checksum)) {
            PVLogging::info("Skipping {} (checksum matches Quinvo-shipped default: {})", rulePath,
                            *checksum);
            return;
        }
    }

    if (!rule.skipIfOlderThan.empty()) {
        const auto version = bundleVersionAt(sourceItem);
        if (version && version->shortVersionString) {
            const packages::BundleVersion least{.shortVersionString = rule.skipIfOlderThan};
            if (version->compare(least) < 0) {
                PVLogging::info("Skipping {} ({} is older than {})", rulePath,
                                *version->shortVersionString, rule.skipIfOlderThan);
                return;
            }
            if (files::isPresent(destinationItem)) {
                const auto existing = bundleVersionAt(destinationItem);
                if (!existing || version->compare(*existing) <= 0) {
                    PVLogging::info("Skipping {} (target has same or more recent).", rulePath);
                    return;
                }
            }
            overwrite = true;
        }
    }

    if (!m_doNotModifyTarget && !files::isFolder(destinationItem.parent())) {
        PVLogging::info("Creating {}", destinationItem.parent());
        (void)files::createFolders(destinationItem.parent());
    }

    bool disabled = rule.disableMigratedVersion;
    if (disabled && PVManager::isSoftwareUpdateInProgress()) {
        overwrite = false;
        disabled = false;
    }

    // The folder of relocated items counts a reason once something is really put there.
    auto relocationTarget = [&]() -> std::optional<Path> {
        const auto folder = PVQuarantineManager::sharedManager().quarantineLocationForReason(
            PVQuarantineReason::Configuration);
        if (!folder)
            return std::nullopt;
        return *destinationRoot / folder->clamped() / safe->clamped();
    };
    // Where an item in the way is kept, under its own path among the relocated items.
    auto asideTarget = [&]() -> std::optional<Path> {
        const auto target = relocationTarget();
        if (!target)
            return std::nullopt;
        return Path(target->withoutTrailingSlash().string() +
                    (upgradeOrUpdate ? ".system_default" : "~orig"));
    };

    if (auto* dralos = dynamic_cast<PVSystem_FileManager_DralOS*>(sourceFiles.get());
        dralos && dralos->matchesFileInDataTemplateWithPath(sourceItem, rulePath)) {
        // The source never changed the previous system's default, so there is nothing of the
        // person's to carry over.
        PVLogging::info("Skipping {} (template checksum matches that of the previous OS)",
                        rulePath);
        return;
    }

    if (disabled) {
        auto& quarantine = PVQuarantineManager::sharedManager();
        const auto seen = quarantine.seenReasons();
        const auto target = relocationTarget();
        // Only named, not used: the folder has no item for that reason.
        if (m_doNotModifyTarget)
            quarantine.setSeenReasons(seen);
        PVLogging::info("ConfMig. Copy (*disabled*) {} ", target);
        if (m_doNotModifyTarget || !target)
            return;
        (void)files::removeIfPresent(*target);
        (void)files::createFolders(target->parent());
        if (!PVManager::copyItemAtPath(sourceItem, *target, untracked))
            PVLogging::error("Failed to copy {} to {}: {}", sourceItem, *target, absentText);
        return;
    }

    const bool exists = files::isPresent(destinationItem);
    PVLogging::info(
        "ConfMig. Copy{} {} {}",
        !exists     ? ""
        : overwrite ? " (overwrite)"
                    : " (move aside existing as ~orig)",
        rulePath,
        rule.alternateDestination.empty()
            ? std::string()
            : fmt::format("(Redirected Destination to: {})", rule.alternateDestination));
    if (m_doNotModifyTarget)
        return;

    // A deferred copy is staged for the next start-up. An existing item stays where it is for
    // that install to replace, and without overwrite a copy of it is kept aside first.
    if (defer) {
        if (exists && !overwrite) {
            if (const auto aside = asideTarget()) {
                (void)files::removeIfPresent(*aside);
                (void)files::createFolders(aside->parent());
                if (!PVManager::copyItemAtPath(destinationItem, *aside,
                                               {.overwrite = true, .trackCompletion = false}))
                    PVLogging::error("Failed to copy {} to {}: {}", destinationItem, *aside,
                                     absentText);
            }
        }
        if (!manager.deferInstallSourcePath(sourceItem, destinationItem, false))
            PVLogging::error("Failed to defer copy {} to {}", sourceItem, destinationItem);
        return;
    }

    // The replacement is made complete beside the item before the item goes.
    files::TemporarySibling staged(destinationItem);
    if (!PVManager::copyItemAtPath(sourceItem, staged.path(), untracked)) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, destinationItem, absentText);
        if (upgradeOrUpdate && !files::isPresent(sourceItem) && files::isPresent(staged.path()))
            (void)files::rename(staged.path(), sourceItem);
        return;
    }
    std::optional<Error> kept;
    if (exists && overwrite) {
        auto replaced = staged.commit();
        if (replaced)
            return;
        PVLogging::error("Unable to remove existing item at {} (revert to moving aside existing "
                         "as ~orig): {}",
                         destinationItem, replaced.error());
        kept = replaced.error();
    }
    if (exists) {
        if (const auto aside = asideTarget()) {
            (void)files::removeIfPresent(*aside);
            (void)files::createFolders(aside->parent());
            if (!PVManager::copyItemAtPath(
                    destinationItem, *aside,
                    {.move = true, .overwrite = true, .trackCompletion = false}))
                PVLogging::error("Failed to copy {} to {}: {}", destinationItem, *aside,
                                 absentText);
        } else {
            PVLogging::error("Failed to copy {} to {}: {}", destinationItem, "Relocated Items",
                             absentText);
        }
    }
    // As a copy that does not overwrite: an item that could not be moved aside stays.
    std::optional<Error> failure;
    if (files::isPresent(destinationItem)) {
        failure = kept.value_or(Error::posix(EEXIST, "copy into place"));
    } else if (auto placed = staged.commit(); !placed) {
        failure = placed.error();
    }
    if (failure) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, destinationItem, *failure);
        // During an upgrade the copy was a move, and the staged item is the only one left.
        if (upgradeOrUpdate && !files::isPresent(sourceItem))
            (void)files::rename(staged.path(), sourceItem);
    }
    if (kept && !kept->isPosix(ENOENT))
        PVLogging::error("ERROR: {}", *kept);
}

// Tools

void PVConfMigrator::migrateWithToolRule(PVConfMigratorRule& rule) {
    if (!rule.toolPath)
        return;
    bool useDeferral = false;
    if (rule.deferredCopy && !PVManager::isUpgradeOrSUInProgress()) {
        if (!PVManager::sharedManager().sandboxPathForDestinationPath("/")) {
            PVLogging::error("Failed to setup sandbox as required for script \"{}\"",
                             *rule.toolPath);
            return;
        }
        useDeferral = true;
    }
    executeToolAtPath(*rule.toolPath, rule.toolArguments, rule.path, useDeferral, rule.allowHGD);
}

Dictionary PVConfMigrator::toolEnvironment(const std::optional<Path>& copyPath,
                                           bool useDeferral) const {
    Dictionary added;
    const auto from = source();
    const auto to = destination();
    const std::optional<Path> sourceRoot = from ? from->path() : std::nullopt;
    const std::optional<Path> destinationRoot = to ? to->path() : std::nullopt;
    const std::string sourceText = sourceRoot ? sourceRoot->string() : std::string();
    const std::string destinationText = destinationRoot ? destinationRoot->string() : "";

    if (auto root = forTool(sourceRoot))
        put(added, "SRCROOT", *root);
    if (auto version = from ? from->productVersion() : std::nullopt)
        put(added, "SRCPRODUCTVERSION", *version);
    else
        PVLogging::error("Could not find product version for source system at path: {}",
                         sourceText);
    if (auto version = from ? from->systemVersion() : std::nullopt)
        put(added, "SRCSYSTEMVERSION", *version);
    else
        PVLogging::error("Could not find system version for source system at path: {}", sourceText);
    if (auto version = to ? to->systemVersion() : std::nullopt)
        put(added, "DSTSYSTEMVERSION", *version);
    else
        PVLogging::error("Could not find system version for destination system at path: {}",
                         destinationText);
    if (auto root = forTool(destinationRoot))
        put(added, "DSTROOT", *root);
    if (destinationRoot) {
        if (auto mountPoint = files::anchorOf(*destinationRoot))
            if (auto volume = forTool(*mountPoint))
                put(added, "DSTVOLUME", *volume);
    }
    if (copyPath)
        put(added, "COPYPATH", copyPath->string());
    if (useDeferral) {
        const auto staging = PVManager::sharedManager().deferredInstallManager();
        if (auto root = forTool(staging ? std::optional(staging->rootPath()) : std::nullopt))
            put(added, "DEFERREDINSTALLROOT", *root);
    }
    if (PVManager::isOSUpgradeInProgress())
        put(added, "OSINSTALL", "1");
    if (PVManager::isSoftwareUpdateInProgress())
        put(added, "SOFTWAREUPDATE", "1");
    return added;
}

void PVConfMigrator::executeToolAtPath(const Path& tool, const std::vector<Value>& arguments,
                                       const std::optional<Path>& copyPath, bool useDeferral,
                                       bool allowHGD) {
    const Dictionary added = toolEnvironment(copyPath, useDeferral);
    Dictionary environment;
    for (const auto& [name, value] : environment::all())
        environment.emplace(name, value);
    for (const auto& [name, value] : added)
        environment.insert_or_assign(name, value);

    std::vector<std::string> substituted;
    for (const Value& argument : arguments)
        substituted.push_back(
            stringBySubstitutingEnvironmentVariablesInString(textOf(argument), environment));
    if (substituted.empty())
        PVLogging::info("Running tool {}", tool);
    else
        PVLogging::info("Running tool {} with arguments {}", tool, substituted);
    if (m_doNotModifyTarget)
        return;

    auto launch = Process::tool(tool, substituted);
    if (!launch) {
        PVLogging::error("Tool {} returned non-zero! {}", tool, launch.error());
        return;
    }
    for (const auto& [name, value] : added)
        launch->environment.insert_or_assign(name, textOf(value));
    launch->workingFolder = HostPath(Path(launch->program.bytes).parent().string());

    PVTask task(std::move(*launch), allowHGD);
    const auto progress = parentProgress();
    if (progress && m_parentProgressPendingUnits >= 1.0) {
        task.setParentProgress(progress);
        task.setParentProgressQueue(PVManager::sharedManager().progressQueue());
        task.setParentProgressPendingUnits(m_parentProgressPendingUnits);
    }
    if (!task.run())
        PVLogging::error("Tool {} returned non-zero!", tool);
}

} // namespace portavo
