/*
 * Tests a single PVConfMigratorRule without running it: how it is read from a readable dictionary,
 * how it survives being archived, which source systems it applies to and how it describes itself.
 * The tests of applicability set limits on a rule and pass supportedFromSystem a small fake source
 * with a chosen version and server type. No settings are copied and no tools are run.
 */
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/values/PropertyList.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystemTypes.h"
#include "support/ListedSystem.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

using Action = PVConfMigratorRuleActionType;
using Context = PVConfMigratorRuleContext;
using Type = PVRequestType;

/// A source that has a version and server software, and nothing else.
class VersionedSystem : public ListedSystem {
public:
    // The base class gets an empty listing, since the checks here depend only on version and
    // server type. A version of nullopt stands for a source that cannot tell its version.
    explicit VersionedSystem(std::optional<std::string> version,
                             PVMigrationServerType server = PVMigrationServerType::Client)
        : ListedSystem({}), m_version(std::move(version)) {
        setMigrationServerType(server);
    }
    std::optional<std::string> productVersion() const override { return m_version; }

private:
    std::optional<std::string> m_version;
};

TEST(SettingsRule, TheReadableFormGivesTheActionThatItsKeysMean) {
    struct Case {
        Dictionary dictionary;
        Action action;
        Context context;
        std::optional<Path> path;
    };
    // The rows fix which key wins when several are present. KeepPath beats Prefix and UserPath
    // beats CopyPath, for the action and the path alike. With CopyPath and KillPath the two part
    // ways: the action is Kill, but the path is the one from CopyPath. ToolCopyPath sets a path
    // without an action, Prefix alone also sets the legacy server context, and an unknown context
    // counts as Any.
    const Case cases[] = {
        {{{"KeepPath", "/a"}, {"Prefix", "/b"}}, Action::Keep, Context::Any, "/a"},
        {{{"Prefix", "/b"}}, Action::ExcludeFromOldServers, Context::LegacyServer, "/b"},
        {{{"CopyPath", "/a"}, {"UserPath", "/u"}}, Action::SearchUserData, Context::Any, "/u"},
        {{{"ToolCopyPath", "/t"}}, Action::None, Context::Any, "/t"},
        {{{"KillPath", "/k"}, {"Context", "MigrationOnly"}},
         Action::Kill,
         Context::MigrationOnly,
         "/k"},
        {{{"CopyPath", "/a"}, {"Context", "Nonsense"}}, Action::Copy, Context::Any, "/a"},
        {{{"CopyPath", "/a"}, {"KillPath", "/k"}}, Action::Kill, Context::Any, "/a"},
        {{{"RunToolAtPath", "/usr/libexec/fix"}, {"WithArguments", Array{"$DSTROOT", 3}}},
         Action::ExecuteTool,
         Context::Any,
         std::nullopt},
    };
    for (const auto& [dictionary, action, context, path] : cases) {
        const auto rule = PVConfMigratorRule::initWithConfDict(dictionary);
        EXPECT_EQ(rule->actionType, action) << Value(dictionary).description();
        EXPECT_EQ(rule->context, context) << Value(dictionary).description();
        EXPECT_EQ(rule->path, path) << Value(dictionary).description();
    }
    // Index 7 is the row with the tool, so a row added before it would have to change this number.
    // The arguments are kept as they were given: "$DSTROOT" is not replaced at this stage, and 3
    // stays a number.
    const auto tool = PVConfMigratorRule::initWithConfDict(cases[7].dictionary);
    EXPECT_EQ(tool->toolPath, Path("/usr/libexec/fix"));
    EXPECT_THAT(tool->toolArguments, testing::ElementsAre(Value("$DSTROOT"), Value(3)));
}

TEST(SettingsRule, UnknownKeysAndClashingPathsAreReportedOnce) {
    const LogCapture log;
    // The rule itself is dropped, as only its warnings matter. CopyPath beside UserPath causes the
    // first, and "Colour", which no rule knows, is named in the second.
    PVConfMigratorRule::initWithConfDict(
        {{"CopyPath", "/a"}, {"UserPath", "/u"}, {"Colour", "blue"}});
    EXPECT_TRUE(eventually([&] {
        return log.contains("Warning: Rule specifies User Paths AND other types of path!") &&
               log.contains("Warning: The following keys were not processed when loading a "
                            "Config Dictionary! (Colour)");
    }));
}

TEST(SettingsRule, TheArchiveGivesBackEveryStoredField) {
    PVConfMigratorRule rule;
    rule.actionType = Action::ExecuteTool;
    rule.context = Context::SoftwareUpdate;
    rule.path = Path("/Library/Preferences/a.plist");
    rule.alternateDestination = "/Library/Preferences/b.plist";
    rule.toolPath = Path("/usr/libexec/tool");
    rule.toolArguments = {"one", 2};
    // 4294967295 is the largest value of an unsigned 32-bit number, so a checksum stored as a
    // signed one would not come back the same.
    rule.skipChecksums = {7, 4294967295u};
    rule.skipIfOlderThan = "2.1";
    rule.maximumSourceVersion = "13.4";
    rule.minimumSourceVersion = "10.15";
    rule.disallowedSourceVersions = {"12.6", "12.7"};
    rule.overwriteExistingPath = rule.disableMigratedVersion = rule.skipIfDestinationExists = true;
    rule.skipIfLegacyServer = rule.deferredCopy = rule.allowHGD = rule.runsAfterRestart = true;

    // The rule takes the whole way: to an object, to an archive, back to an object with the rule's
    // class name passed to the decoder, and back to a rule.
    const auto restored = must(PVConfMigratorRule::decode(must(archive::decode(
        archive::encode(rule.encode()), {std::string(PVConfMigratorRule::className)}))));
    // Comparing the encoded forms covers what encode writes, but a field that it left out would be
    // missing on both sides. The direct comparisons after it close that gap for three fields.
    EXPECT_EQ(restored->encode(), rule.encode());
    EXPECT_EQ(restored->disallowedSourceVersions, rule.disallowedSourceVersions);
    EXPECT_EQ(restored->skipChecksums, rule.skipChecksums);
    EXPECT_TRUE(restored->allowHGD);
}

TEST(SettingsRule, AFieldOfAnotherTypeFailsTheWholeRule) {
    // Each row gives one field a value of the wrong type: a text where a path value belongs, a
    // number among the versions, a dictionary among the arguments, and a path among the checksums.
    // One such value is enough to make decode fail, so no rule comes back with the field merely
    // left empty.
    const Dictionary wrong[] = {
        {{"path", "/not/a/url"}},
        {{"disallowedSourceVersions", Value::setOf(std::vector<Value>{1})}},
        {{"toolArguments", Array{Dictionary{}}}},
        {{"skipChecksums", Value::setOf(std::vector<Value>{Value(Path("/seven"))})}},
    };
    for (const Dictionary& fields : wrong)
        EXPECT_FALSE(PVConfMigratorRule::decode(Object{"PVConfMigratorRule", fields}))
            << Value(fields).description();

    // Texts may stand among the checksums, and only match no file.
    const auto rule = must(PVConfMigratorRule::decode(Object{
        "PVConfMigratorRule", {{"skipChecksums", Value::setOf(std::vector<Value>{"seven", 7})}}}));
    // From "seven" and 7 only the number is kept.
    EXPECT_EQ(rule->skipChecksums, std::set<std::uint32_t>{7});
}

// Each case puts one limit on a copy rule and asks whether it applies to a source of the given
// version in the given type of request.
TEST(SettingsRule, VersionBoundsAndContextsDecideWhereARuleApplies) {
    struct Case {
        std::function<void(PVConfMigratorRule&)> limit;
        std::optional<std::string> version;
        Type type;
        bool applies;
    };
    // These helpers return a function that sets the limit later, inside the loop. The value is
    // captured by copy because the helper's own argument is gone by then.
    auto maximum = [](std::string v) {
        return [v](PVConfMigratorRule& r) { r.maximumSourceVersion = v; };
    };
    auto minimum = [](std::string v) {
        return [v](PVConfMigratorRule& r) { r.minimumSourceVersion = v; };
    };
    auto disallowed = [](std::string v) {
        return [v](PVConfMigratorRule& r) { r.disallowedSourceVersions = {v}; };
    };
    auto context = [](Context c) { return [c](PVConfMigratorRule& r) { r.context = c; }; };
    // Versions are compared number by number, so 10.10 is above a maximum of 10.9. A maximum of
    // 10.15 still admits 10.15.7, while a minimum of 10.15.1 turns 10.15 away. Disallowed versions
    // match exactly: 12.6 does not rule out 12.6.1. A source without a version fails a rule that
    // has a maximum. The MigrationOnly rows accept Traditional and Windows requests but neither
    // upgrades nor software updates.
    const Case cases[] = {
        {maximum("10.15"), "10.15.7", Type::Traditional, true},
        {maximum("10.15"), "11.0", Type::Traditional, false},
        {maximum("10.9"), "10.10", Type::Traditional, false},
        {minimum("10.15"), "10.15", Type::Traditional, true},
        {minimum("10.15.1"), "10.15", Type::Traditional, false},
        {disallowed("12.6"), "12.6", Type::Traditional, false},
        {disallowed("12.6"), "12.6.1", Type::Traditional, true},
        {maximum("13.4"), std::nullopt, Type::Traditional, false},
        {context(Context::MigrationOnly), "13.4", Type::OSUpgrade, false},
        {context(Context::MigrationOnly), "13.4", Type::SoftwareUpdate, false},
        {context(Context::MigrationOnly), "13.4", Type::Traditional, true},
        {context(Context::MigrationOnly), "13.4", Type::Windows, true},
        {context(Context::SoftwareUpdate), "13.4", Type::SoftwareUpdate, true},
        {context(Context::SoftwareUpdate), "13.4", Type::Traditional, false},
        {context(Context::OSInstall), "13.4", Type::OSUpgrade, true},
        {context(Context::LegacyServer), "13.4", Type::Traditional, false},
    };
    // The loop counts so that a failure can name its case, as the function holding the limit
    // cannot be printed.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& test = cases[index];
        PVConfMigratorRule rule;
        rule.actionType = Action::Copy;
        test.limit(rule);
        // The server type is left at its default, Client, which is why the case with the legacy
        // server context does not apply.
        VersionedSystem source(test.version);
        EXPECT_EQ(rule.supportedFromSystem(&source, nullptr, test.type), test.applies)
            << "case " << index;
    }
}

TEST(SettingsRule, ServerSourcesAreToldApart) {
    using Server = PVMigrationServerType;
    PVConfMigratorRule rule;
    VersionedSystem legacy("10.6.8", Server::Legacy);
    VersionedSystem mixed("10.8.5", Server::MixedLegacy);
    VersionedSystem client("13.4", Server::Client);

    rule.context = Context::LegacyOrMixedServer;
    EXPECT_TRUE(rule.supportedFromSystem(&legacy, nullptr, Type::Traditional));
    EXPECT_TRUE(rule.supportedFromSystem(&mixed, nullptr, Type::Traditional));
    EXPECT_FALSE(rule.supportedFromSystem(&client, nullptr, Type::Traditional));
    // A legacy server is not a self-contained one, so the same source that passed above now fails.
    rule.context = Context::SelfContainedServer;
    EXPECT_FALSE(rule.supportedFromSystem(&legacy, nullptr, Type::Traditional));
    // The context goes back to Any first, so that skipIfLegacyServer alone decides the next two
    // results.
    rule.context = Context::Any;
    rule.skipIfLegacyServer = true;
    EXPECT_FALSE(rule.supportedFromSystem(&legacy, nullptr, Type::Traditional));
    EXPECT_TRUE(rule.supportedFromSystem(&client, nullptr, Type::Traditional));
}

TEST(SettingsRule, OnlyAPlainCopyIsADefaultedCopyAndTheDescriptionSaysWhatARuleDoes) {
    PVConfMigratorRule rule;
    rule.actionType = Action::Copy;
    rule.path = Path("/Library/Preferences/a.plist");
    // Neither this flag nor a list of checksums to skip stops a rule from counting as a defaulted
    // copy.
    rule.allowHGD = true;
    rule.skipChecksums = {1};
    EXPECT_TRUE(rule.isDefaultedCopyRule());
    EXPECT_EQ(rule.description(), "Copy \"a.plist\" into place.");

    // Both changes show in the description: the deferral in its verb, the alternate destination in
    // its ending. They are made together, so the check does not tell which of them ends the
    // defaulted state.
    rule.alternateDestination = "/Library/Preferences/b.plist";
    rule.deferredCopy = true;
    EXPECT_FALSE(rule.isDefaultedCopyRule());
    EXPECT_EQ(rule.description(), "Defer Copy \"a.plist\" to Alt. Location.");

    // The destination and the deferral are still set, but the text for Keep mentions neither. It
    // gives the full path, where a copy names only the file.
    rule.actionType = Action::Keep;
    EXPECT_EQ(rule.description(), "Preserve \"/Library/Preferences/a.plist\"");
    // No action is set here, so the description falls back to "No Action" and adds the number of
    // children.
    PVConfMigratorRule grouping;
    grouping.children = {std::make_shared<PVConfMigratorRule>()};
    EXPECT_EQ(grouping.description(), "No Action (Grouping 1 Children)");
}

} // namespace
} // namespace portavo::test
