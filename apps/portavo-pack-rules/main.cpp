// Archives the settings rules for the installation, at build time:
//
//     portavo-pack-rules SOURCE ARCHIVE
//
// SOURCE is the readable form, a property list of groups, each a list of rules in the dictionary
// form. Every rule says why it is there under "Reason", which the archive leaves out. A rule with a
// key that means nothing, or without a reason, fails the build.

#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Format.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Anchor.h"

#include <cstdio>
#include <set>

using namespace portavo;

namespace {

const std::set<std::string, std::less<>> ruleKeys = {
    "Context",
    "SkipIfHostdeskMigration",
    "SkipIfTargetExists",
    "DisablePreviousVersion",
    "OverwriteExistingFile",
    "DeferredCopy",
    "RunsAfterRestart",
    "ToPath",
    "SkipIfOlderThan",
    "CopyPath",
    "KeepPath",
    "Prefix",
    "KillPath",
    "Path",
    "UserPath",
    "ToolCopyPath",
    "SkipIfChecksumMatches",
    "RunToolAtPath",
    "WithArguments",
    "MinimumSourceVersion",
    "MaximumSourceVersion",
    "DisallowedSourceVersions",
};

Result<Array> packGroup(const std::string& name, const Value& entries) {
    if (!entries.is(Value::Kind::Array))
        return fail(PlatformError::Malformed, fmt::format("The group {} is no list.", name));
    Array rules;
    for (const Value& entry : entries.array()) {
        if (!entry.is(Value::Kind::Dictionary))
            return fail(PlatformError::Malformed,
                        fmt::format("A rule of {} is no dictionary.", name));
        Dictionary rule = entry.dictionary();
        const auto reason = lookUp(rule, "Reason").asString();
        if (!reason || reason->empty())
            return fail(PlatformError::Malformed,
                        fmt::format("A rule of {} gives no reason: {}", name, entry));
        rule.erase("Reason");
        for (const auto& [key, value] : rule) {
            if (!ruleKeys.contains(key))
                return fail(PlatformError::Malformed,
                            fmt::format("A rule of {} has the unknown key {}.", name, key));
        }
        rules.push_back(PVConfMigratorRule::initWithConfDict(rule)->encode());
    }
    return rules;
}

Result<void> pack(const HostPath& source, const HostPath& archive) {
    const Path sourceFile = Path(source.bytes);
    const Path archiveFile = Path(archive.bytes);
    const auto in = TRY(files::Anchor::create("/", HostPath(sourceFile.parent().string()),
                                              files::Anchor::Access::ReadOnly));
    const auto out = TRY(files::Anchor::create("/out/", HostPath(archiveFile.parent().string())));
    const Dictionary groups = TRY(plist::readDictionary(Path("/") / sourceFile.name()));
    Dictionary packed;
    for (const auto& [name, entries] : groups)
        packed.emplace(name, TRY(packGroup(name, entries)));
    return archive::write(Path("/out/") / archiveFile.name(), Value(std::move(packed)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: portavo-pack-rules SOURCE ARCHIVE\n", stderr);
        return 2;
    }
    if (auto packed = pack(HostPath(argv[1]), HostPath(argv[2])); !packed) {
        std::fputs(fmt::format("portavo-pack-rules: {}\n", packed.error()).c_str(), stderr);
        return 1;
    }
    return 0;
}
