#include "paths/settings/PVConfMigratorRule.h"

#include "platform/base/Log.h"
#include "platform/base/text/Text.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <fmt/ranges.h>

#include <algorithm>

namespace portavo {

namespace {

using Action = PVConfMigratorRuleActionType;
using Context = PVConfMigratorRuleContext;

/// The platform's plain log, which defects of the rule data go to.
void plainWarning(std::string_view text) {
    Log::write(LogLevel::Warning, text);
}

std::optional<Context> contextNamed(std::string_view name) {
    static const std::pair<std::string_view, Context> names[] = {
        {"OSInstall", Context::OSInstall},
        {"MigrationOnly", Context::MigrationOnly},
        {"OSServerInstall", Context::LegacyServer},
        {"OSSelfContainedServerInstall", Context::SelfContainedServer},
        {"OSAnyServerInstall", Context::AnyServer},
    };
    for (const auto& [text, context] : names) {
        if (text == name)
            return context;
    }
    return std::nullopt;
}

std::optional<Path> pathEntry(const Dictionary& dictionary, std::string_view key) {
    auto text = lookUp(dictionary, key).asString();
    if (!text || text->empty())
        return std::nullopt;
    return Path(*text);
}

/// The first two components of a dotted version: "13.4.1" is "13.4".
std::string firstTwoComponents(const std::string& version) {
    const auto first = version.find('.');
    if (first == std::string::npos)
        return version;
    const auto second = version.find('.', first + 1);
    return second == std::string::npos ? version : version.substr(0, second);
}

bool contextAdmits(Context context, PVSystem_Daemon* source, PVRequestType type) {
    switch (context) {
    case Context::Any:
        return true;
    case Context::OSInstall:
        if (type == PVRequestType::OSUpgrade)
            return true;
        PVLogging::verbose("Rejecting rule appliction which requires OS Install.");
        return false;
    case Context::MigrationOnly:
        if (type != PVRequestType::OSUpgrade && type != PVRequestType::SoftwareUpdate)
            return true;
        PVLogging::verbose("Rejecting rule which requires Migration.");
        return false;
    case Context::LegacyServer:
        if (source && source->isLegacyServerInstall())
            return true;
        PVLogging::verbose("Rejecting rule which requires LEGACY Server source.");
        return false;
    case Context::SelfContainedServer:
        if (source &&
            (source->isSelfContainedServerInstall() || source->isMixedLegacyServerInstall()))
            return true;
        PVLogging::verbose("Rejecting rule which requires Self-Contained or Mixed Server source.");
        return false;
    case Context::AnyServer:
        if (source && (source->isSelfContainedServerInstall() || source->isLegacyServerInstall() ||
                       source->isMixedLegacyServerInstall()))
            return true;
        PVLogging::verbose("Rejecting rule which requires Server source.");
        return false;
    case Context::LegacyOrMixedServer:
        if (source && (source->isLegacyServerInstall() || source->isMixedLegacyServerInstall()))
            return true;
        PVLogging::verbose("Rejecting rule which requires LEGACY or Mixed Server source.");
        return false;
    case Context::SoftwareUpdate:
        if (type == PVRequestType::SoftwareUpdate)
            return true;
        PVLogging::verbose("Rejecting rule which requires Software Update.");
        return false;
    }
    return false;
}

Value urlOrNone(const std::optional<Path>& path) {
    return path ? Value(*path) : Value();
}

} // namespace

// The readable form

std::shared_ptr<PVConfMigratorRule> PVConfMigratorRule::initWithConfDict(const Dictionary& dict) {
    auto rule = std::make_shared<PVConfMigratorRule>();
    std::set<std::string, std::less<>> unprocessed;
    for (const auto& [key, value] : dict)
        unprocessed.insert(key);
    auto take = [&](std::string_view key) -> const Value& {
        if (auto found = unprocessed.find(key); found != unprocessed.end())
            unprocessed.erase(found);
        return lookUp(dict, key);
    };

    if (auto text = take("Context").asString(); text && !text->empty()) {
        if (auto context = contextNamed(*text))
            rule->context = *context;
        else
            PVLogging::error("Did not recognize Context from confDict: ({})", *text);
    }

    rule->skipIfLegacyServer = take("SkipIfHostdeskMigration").isTrue();
    rule->skipIfDestinationExists = take("SkipIfTargetExists").isTrue();
    rule->disableMigratedVersion = take("DisablePreviousVersion").isTrue();
    rule->overwriteExistingPath = take("OverwriteExistingFile").isTrue();
    rule->deferredCopy = take("DeferredCopy").isTrue();
    rule->runsAfterRestart = take("RunsAfterRestart").isTrue();

    take("ToPath");
    if (auto destination = pathEntry(dict, "ToPath"))
        rule->alternateDestination = *destination;
    rule->skipIfOlderThan = take("SkipIfOlderThan").asString().value_or("");

    for (std::string_view key :
         {"CopyPath", "KeepPath", "Prefix", "KillPath", "Path", "UserPath", "ToolCopyPath"})
        take(key);
    const auto copyPath = pathEntry(dict, "CopyPath");
    const auto keepPath = pathEntry(dict, "KeepPath");
    const auto prefix = pathEntry(dict, "Prefix");
    const auto killPath = pathEntry(dict, "KillPath");
    const auto reapPath = pathEntry(dict, "Path");
    const auto userPath = pathEntry(dict, "UserPath");
    const auto toolCopyPath = pathEntry(dict, "ToolCopyPath");

    auto& path = rule->path;
    if (copyPath) {
        path = copyPath;
        rule->actionType = Action::Copy;
    }
    if (keepPath) {
        if (!path)
            path = keepPath;
        else if (path->string() != keepPath->string())
            plainWarning(
                fmt::format("Warning: Rule specified a KeepPath that differs! \"{}\" vs \"{}\"",
                            *path, *keepPath));
        rule->actionType = Action::Keep;
    } else if (prefix) {
        if (!path)
            path = prefix;
        else if (path->string() != prefix->string())
            plainWarning(fmt::format(
                "Warning: Rule specified a Prefix that differs! \"{}\" vs \"{}\"", *path, *prefix));
        rule->context = Context::LegacyServer;
        rule->actionType = Action::ExcludeFromOldServers;
    }
    if (killPath) {
        if (path)
            plainWarning(fmt::format(
                "Warning: Rule specified a Kill Path along with another path type! \"{}\" vs \"{}\"",
                *path, *killPath));
        else
            path = killPath;
        rule->actionType = Action::Kill;
    }
    if (reapPath) {
        if (path)
            plainWarning(fmt::format(
                "Warning: Rule specified a Reap Path along with another path type! \"{}\" vs \"{}\"",
                *path, *reapPath));
        else
            path = reapPath;
        rule->actionType = Action::Reap;
    }
    if (userPath) {
        if (path)
            plainWarning("Warning: Rule specifies User Paths AND other types of path!");
        rule->actionType = Action::SearchUserData;
        path = userPath;
    }
    if (toolCopyPath) {
        if (path)
            plainWarning("Warning: Rule specifies Tool Copy Paths AND other types of path!");
        path = toolCopyPath;
    }

    for (const Value& checksum : take("SkipIfChecksumMatches").array()) {
        if (auto number = checksum.asUnsigned(); number && std::in_range<std::uint32_t>(*number))
            rule->skipChecksums.insert(static_cast<std::uint32_t>(*number));
    }

    const Value& tool = take("RunToolAtPath");
    const Value& arguments = take("WithArguments");
    if (auto toolText = tool.asString(); toolText && !toolText->empty()) {
        rule->actionType = Action::ExecuteTool;
        rule->toolPath = Path(*toolText);
        rule->toolArguments = arguments.array();
    }

    rule->minimumSourceVersion = take("MinimumSourceVersion").asString().value_or("");
    rule->maximumSourceVersion = take("MaximumSourceVersion").asString().value_or("");
    for (const std::string& version : take("DisallowedSourceVersions").strings())
        rule->disallowedSourceVersions.insert(version);

    if (!unprocessed.empty())
        plainWarning(fmt::format(
            "Warning: The following keys were not processed when loading a Config Dictionary! ({})",
            fmt::join(unprocessed, ", ")));
    return rule;
}

// The archived form

Object PVConfMigratorRule::encode() const {
    Dictionary fields;
    put(fields, "skipChecksums", Value::setOf(skipChecksums));
    put(fields, "toolArguments", toolArguments);
    put(fields, "actionType", std::to_underlying(actionType));
    put(fields, "context", std::to_underlying(context));
    put(fields, "overwriteExistingPath", overwriteExistingPath);
    put(fields, "disableMigratedVersion", disableMigratedVersion);
    put(fields, "skipIfDestinationExists", skipIfDestinationExists);
    put(fields, "skipIfLegacyServer", skipIfLegacyServer);
    put(fields, "deferredCopy", deferredCopy.load());
    put(fields, "runsAfterRestart", runsAfterRestart);
    put(fields, "allowHGD", allowHGD);
    if (!skipIfOlderThan.empty())
        put(fields, "skipIfOlderThan", skipIfOlderThan);
    put(fields, "path", urlOrNone(path));
    if (!alternateDestination.empty())
        put(fields, "alternateDestination", alternateDestination);
    put(fields, "toolPath", urlOrNone(toolPath));
    if (!maximumSourceVersion.empty())
        put(fields, "maximumSourceVersion", maximumSourceVersion);
    if (!minimumSourceVersion.empty())
        put(fields, "minimumSourceVersion", minimumSourceVersion);
    if (!disallowedSourceVersions.empty())
        put(fields, "disallowedSourceVersions", Value::setOf(disallowedSourceVersions));
    return {std::string(className), std::move(fields)};
}

Result<std::shared_ptr<PVConfMigratorRule>> PVConfMigratorRule::decode(const Value& archived) {
    using Kind = Value::Kind;
    const Object* object = archived.object();
    if (!object || object->className != className)
        return fail(PlatformError::Malformed, "The archive holds no settings rule.");

    auto notAdmitted = [](std::string_view key) {
        return fail(PlatformError::NotAllowed,
                    fmt::format("The settings rule's \"{}\" is of a type it may not have.", key));
    };
    auto members = [](const Value& value) {
        Array all = value.array();
        all.insert(all.end(), value.set().begin(), value.set().end());
        return all;
    };
    auto holdsOnly = [&](const Value& value, std::initializer_list<Kind> kinds) {
        for (const Value& member : members(value)) {
            if (std::ranges::find(kinds, member.kind()) == kinds.end())
                return false;
        }
        return true;
    };

    auto rule = std::make_shared<PVConfMigratorRule>();
    const Value& checksums = archived["skipChecksums"];
    if (!checksums.isNone() && (!checksums.is(Kind::Set) && !checksums.is(Kind::Array)))
        return notAdmitted("skipChecksums");
    for (const Value& checksum : members(checksums)) {
        // A text is admitted here, but no checksum of a file is ever equal to it.
        if (checksum.is(Kind::String))
            continue;
        if (!checksum.isNumber())
            return notAdmitted("skipChecksums");
        if (auto number = checksum.asUnsigned(); number && std::in_range<std::uint32_t>(*number))
            rule->skipChecksums.insert(static_cast<std::uint32_t>(*number));
    }

    const Value& arguments = archived["toolArguments"];
    if (!arguments.isNone() &&
        (!arguments.is(Kind::Array) ||
         !holdsOnly(arguments, {Kind::String, Kind::Integer, Kind::Unsigned, Kind::Real})))
        return notAdmitted("toolArguments");
    rule->toolArguments = arguments.array();

    rule->actionType = Action(archived["actionType"].asUnsigned().value_or(0));
    rule->context = Context(archived["context"].asUnsigned().value_or(0));
    rule->overwriteExistingPath = archived["overwriteExistingPath"].isTrue();
    rule->disableMigratedVersion = archived["disableMigratedVersion"].isTrue();
    rule->skipIfDestinationExists = archived["skipIfDestinationExists"].isTrue();
    rule->skipIfLegacyServer = archived["skipIfLegacyServer"].isTrue();
    rule->deferredCopy = archived["deferredCopy"].isTrue();
    rule->runsAfterRestart = archived["runsAfterRestart"].isTrue();
    rule->allowHGD = archived["allowHGD"].isTrue();

    auto text = [&](std::string_view key, std::string& field) -> Result<void> {
        const Value& value = archived[key];
        if (!value.isNone() && !value.is(Kind::String))
            return notAdmitted(key);
        field = value.asString().value_or("");
        return {};
    };
    auto url = [&](std::string_view key) -> Result<std::optional<Path>> {
        const Value& value = archived[key];
        if (value.isNone())
            return std::optional<Path>();
        auto path = value.asPath();
        if (!value.is(Kind::Url) || !path)
            return notAdmitted(key);
        return path;
    };
    TRY(text("skipIfOlderThan", rule->skipIfOlderThan));
    rule->path = TRY(url("path"));
    rule->alternateDestination = TRY(url("alternateDestination")).value_or(Path());
    rule->toolPath = TRY(url("toolPath"));
    TRY(text("maximumSourceVersion", rule->maximumSourceVersion));
    TRY(text("minimumSourceVersion", rule->minimumSourceVersion));

    const Value& disallowed = archived["disallowedSourceVersions"];
    if (!disallowed.isNone() && ((!disallowed.is(Kind::Set) && !disallowed.is(Kind::Array)) ||
                                 !holdsOnly(disallowed, {Kind::String})))
        return notAdmitted("disallowedSourceVersions");
    for (const std::string& version : disallowed.strings())
        rule->disallowedSourceVersions.insert(version);
    return rule;
}

// What it says of itself

std::string PVConfMigratorRule::description() const {
    std::string pathText = path ? path->string() : std::string();
    const std::string toolText = toolPath ? toolPath->string() : std::string();
    switch (actionType) {
    case Action::None: {
        std::string text = path ? pathText : "No Action";
        if (!children.empty())
            text += fmt::format(" (Grouping {} Children)", children.size());
        return text;
    }
    case Action::Copy: {
        std::string text = deferredCopy ? "Defer " : "";
        text += fmt::format("Copy \"{}\"", path ? path->withoutTrailingSlash().name() : "");
        text += alternateDestination.string().empty() ? " into place." : " to Alt. Location.";
        return text;
    }
    case Action::Keep:
        return fmt::format("Preserve \"{}\"", pathText);
    case Action::Kill:
        return fmt::format("Kill \"{}\"", pathText);
    case Action::Reap:
        return fmt::format("Reap \"{}\"", pathText);
    case Action::ExcludeFromOldServers:
        return fmt::format("Exclude From Old Servers \"{}\"", pathText);
    case Action::ExecuteTool:
        return fmt::format("Execute Tool \"{}\"", toolText);
    case Action::SearchUserData:
        return fmt::format("Search UserData in \"{}\"", pathText);
    case Action::ExecutePlugin:
        return fmt::format("Execute Plugin \"{}\"", toolText);
    }
    return pathText;
}

bool PVConfMigratorRule::isDefaultedCopyRule() const {
    return actionType == Action::Copy && !overwriteExistingPath && !disableMigratedVersion &&
           !skipIfDestinationExists && !skipIfLegacyServer && !deferredCopy && !runsAfterRestart &&
           skipIfOlderThan.empty() && alternateDestination.string().empty() &&
           maximumSourceVersion.empty() && minimumSourceVersion.empty() &&
           disallowedSourceVersions.empty();
}

// Applicability

bool PVConfMigratorRule::supportedFromSystem(PVSystem_Daemon* source, PVSystem_Daemon*,
                                             PVRequestType type) const {
    const bool versioned = !maximumSourceVersion.empty() || !minimumSourceVersion.empty() ||
                           !disallowedSourceVersions.empty();
    const std::optional<std::string> version = source ? source->productVersion() : std::nullopt;
    // A bound means nothing without a version to hold against it, so the rule is left out.
    if (versioned && !version) {
        PVLogging::verbose("Rejecting rule; Source Product is unknown and the rule is limited to "
                           "some versions.");
        return false;
    }

    if (!maximumSourceVersion.empty() &&
        text::compareNumerically(maximumSourceVersion, firstTwoComponents(*version)) < 0) {
        PVLogging::verbose("Rejecting rule; Source Product {} is greater than maximum allowed "
                           "version {}",
                           *version, maximumSourceVersion);
        return false;
    }
    if (!minimumSourceVersion.empty() &&
        text::compareNumerically(minimumSourceVersion, *version) > 0) {
        PVLogging::verbose("Rejecting rule; Source Product {} is less than minimum allowed version "
                           "{}",
                           *version, minimumSourceVersion);
        return false;
    }
    for (const std::string& disallowed : disallowedSourceVersions) {
        if (text::compareNumerically(disallowed, *version) == 0) {
            PVLogging::verbose("Rejecting rule; Source Product {} is in the disallowed list.",
                               disallowed);
            return false;
        }
    }
    if (!contextAdmits(context, source, type))
        return false;
    if (skipIfLegacyServer && source && source->isLegacyServerInstall()) {
        PVLogging::verbose("Rejecting rule because of LEGACY Server source.");
        return false;
    }
    return true;
}

} // namespace portavo
