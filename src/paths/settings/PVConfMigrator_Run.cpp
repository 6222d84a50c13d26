#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/files/Anchor.h"
#include "platform/files/Files.h"
#include "platform/packages/DeferredInstallManager.h"
#include "platform/system/processes/Environment.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"

#include <fmt/ranges.h>

namespace portavo {

namespace {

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
    substituted.reserve(arguments.size());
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
