#include "platform/base/text/Text.h"
#include "platform/base/Digest.h"
#include "platform/base/Preferences.h"
#include "platform/base/Uuid.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/root/SystemRoot.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using test::must;

TEST(Text, VersionsOrderByTheValueOfTheirDigits) {
    const std::vector<std::string> ascending = {
        "", "9", "10", "10.7", "10.9.5", "10.10", "10.10b2", "99999999999999999999"};
    for (std::size_t index = 1; index < ascending.size(); ++index)
        EXPECT_TRUE(text::compareNumerically(ascending[index - 1], ascending[index]) < 0) << index;
    EXPECT_TRUE(text::compareNumerically("1.02", "1.2") == 0);
    EXPECT_TRUE(text::equalsIgnoringCase("JOSÉ", "josé"));
}

// A number beyond 64 bits is read as the largest, or the smallest, and never as 0, which is
// root's id and the first argument of a text.
TEST(Text, ANumberTooLargeIsTheLargestThatFits) {
    const std::pair<std::string_view, std::int64_t> numbers[] = {
        {"12abc", 12},
        {" +7", 7},
        {"-2", -2},
        {"x", 0},
        {"9223372036854775807", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999x", INT64_MIN},
    };
    for (const auto& [text, number] : numbers)
        EXPECT_EQ(text::leadingInteger(text), number) << text;
    // Only a text that starts with no number at all is told from one that starts with 0.
    EXPECT_FALSE(text::leadingNumber("x"));
    EXPECT_FALSE(text::leadingNumber("-"));
    EXPECT_EQ(text::leadingNumber(" 0x"), 0);
    EXPECT_EQ(text::substitute("{1} {99999999999999999999}.", {"first", "second"}), "second .");
}

TEST(Url, NeverShowsItsPassword) {
    const Url url = *Url::parse("SMB://anna:p%40ss@nas.local./Old%20Backups");
    EXPECT_EQ(url.password, "p@ss");
    EXPECT_EQ(fmt::format("{}", Value(url)), "smb://anna@nas.local./Old%20Backups");
    EXPECT_EQ(Url::parse(url.string()), url);
    EXPECT_FALSE(Url::parse("smb://nas:99999/"));
}

TEST(Digest, MatchesThePublishedValues) {
    const test::ScratchRoot root;
    test::putFile("/file", "123456789");
    EXPECT_EQ(must(crc32OfFile("/file")), 0xCBF43926);
    EXPECT_TRUE(text::toHex(must(sha256OfFile("/file"))).starts_with("15e2b0d3c33891eb"));
}

TEST(Uuid, DerivedOnesAreStableAndAllHaveTheShape) {
    EXPECT_EQ(uuid::derive("seed"), uuid::derive("seed"));
    EXPECT_NE(uuid::derive("seed"), uuid::derive("other seed"));
    EXPECT_NE(uuid::generate(), uuid::generate());
    for (const auto& [made, version] :
         {std::pair(uuid::generate(), '4'), {uuid::derive(""), '8'}}) {
        EXPECT_TRUE(uuid::isValid(made)) << made;
        EXPECT_EQ(made, text::uppercased(made));
        EXPECT_EQ(made[14], version) << made;
    }
    EXPECT_TRUE(uuid::isValid("9a3f27d2-6c1b-4e58-b0a4-5d7e1c2f8b90"));
    for (const std::string_view wrong :
         {"", "9A3F27D2-6C1B-4E58-B0A4-5D7E1C2F8B9", "9A3F27D2-6C1B-4E58-B0A4-5D7E1C2F8B900",
          "9A3F27D26-C1B-4E58-B0A4-5D7E1C2F8B90", "9A3F27D2-6C1B-4E58-B0A4-5D7E1C2F8BG0"})
        EXPECT_FALSE(uuid::isValid(wrong)) << wrong;
}

TEST(StringTable, TakesAnyArgumentAndGivesTheKeyForAMissingText) {
    const auto table = must(StringTable::parse("/* c */ \"A\" = \"{1} \\\"{0}\\\" {x}{7}\"; // c"));
    EXPECT_EQ(text::substitute(table.text("A"), {"{}", "b"}), "b \"{}\" {x}");
    EXPECT_EQ(localized("NO_SUCH_KEY_{}", 1), "NO_SUCH_KEY_{}");
    EXPECT_FALSE(StringTable::parse("\"A\" = \"unfinished"));
}

TEST(StringTable, TheShippedTablesParseAndDefineNoKeyTwice) {
    const Path folder = installation::resource("strings/en/");
    std::map<std::string, std::string> definedIn;
    for (const std::string& name : must(files::list(folder))) {
        const StringTable table = must(StringTable::read(folder / name));
        for (const auto& [key, text] : table.entries()) {
            EXPECT_TRUE(definedIn.emplace(key, name).second)
                << key << " is in " << name << " and " << definedIn[key];
            EXPECT_FALSE(text.contains("%@")) << key;
        }
    }
}

TEST(Localization, TheLanguageIsThatOfTheFirstLocaleSetAndEnglishWhereNoneNamesOne) {
    struct Case {
        std::optional<std::string> all, messages, lang;
        std::string language;
    };
    const Case cases[] = {
        {{}, {}, {}, "en"},
        {{}, {}, "de_DE.UTF-8", "de"},
        {{}, "sv_SE", "de_DE.UTF-8", "sv"},
        {"fr_CA.UTF-8@euro", "sv_SE", "de_DE.UTF-8", "fr"},
        {"", "", "ast_ES", "ast"},
        {{}, {}, "PT_br", "pt"},
        {"C.UTF-8", {}, "de_DE.UTF-8", "en"},
        {{}, {}, "POSIX", "en"},
        {{}, {}, "../../up", "en"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.all.value_or("-") + " " + row.messages.value_or("-") + " " +
                     row.lang.value_or("-"));
        environment::set("LC_ALL", row.all);
        environment::set("LC_MESSAGES", row.messages);
        environment::set("LANG", row.lang);
        EXPECT_EQ(currentLanguageCode(), row.language);
    }
}

TEST(Preferences, AForcedValueCountsOnlyFromAFileThatOnlyRootCanWrite) {
    const test::ScratchRoot root;
    const Preferences preferences("org.example");
    ASSERT_OK(preferences.setValues({{"key", "stored"}, {"other", 1}}));
    ASSERT_OK(preferences.setValue("other", {}));
    EXPECT_EQ(preferences.storedValues().size(), 1);

    const Path managed = platformStatePath("managed/org.example.plist");
    const std::string xml = must(plist::serialize(Dictionary{{"key", "forced"}}));
    for (const auto& [mode, owner, expected] :
         {std::tuple(0644U, 0U, "forced"), {0666U, 0U, "stored"}, {0644U, 501U, "stored"}}) {
        test::putFile(managed, xml, mode, {owner, 0});
        EXPECT_EQ(preferences.value("key"), expected);
    }
}

} // namespace
} // namespace portavo
