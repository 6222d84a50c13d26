#include "platform/base/values/PropertyList.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using test::must;

Dictionary plainValues() {
    return {{"flag", true},
            {"least", INT64_MIN},
            {"most", UINT64_MAX},
            {"real", 0.1},
            {"markup", "<a & \"b\">"},
            {"blank", " "},
            {"empty", ""},
            {"lines", "one\r\ntwo\n"},
            {"not UTF-8 \xff", std::string("\xfe\0x", 3)},
            {"data", Data{std::string("\0\1\2\3", 4)}},
            {"date", Date{1772357400.25}},
            {"nested", Array{Dictionary{}, Array{}, 1}}};
}

TEST(PropertyList, KeepsEveryKindOfValueAndEveryByte) {
    const std::string xml = must(plist::serialize(plainValues()));
    EXPECT_EQ(must(plist::parse(xml)), Value(plainValues()));
    EXPECT_FALSE(xml.contains("DOCTYPE"));
    EXPECT_FALSE(plist::serialize(Array{Path("/only/in/archives")}));
}

TEST(PropertyList, IgnoresADoctypeAndItsEntities) {
    const auto value = plist::parse(R"(<?xml version="1.0"?>
        <!DOCTYPE plist [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
        <plist><string>&secret;</string></plist>)");
    EXPECT_EQ(must(value), "&secret;");
}

TEST(PropertyList, RefusesWhatIsMalformedTruncatedOrTooDeep) {
    std::string deep = "<plist>";
    for (const char* tag : {"<array>", "</array>"}) {
        for (int level = 0; level < 200'000; ++level)
            deep += tag;
    }
    std::vector<std::string> inputs = {
        deep + "</plist>",
        "<plist/>",
        "<other><true/></other>",
        "<plist><true/><true/></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><data>!</data></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><true/><true/></dict></plist>",
    };
    const std::string whole = must(plist::serialize(plainValues()));
    for (std::size_t length = 0; length < whole.size() - 2; ++length)
        inputs.push_back(whole.substr(0, length));

    for (const std::string& input : inputs) {
        const auto value = plist::parse(input);
        EXPECT_TRUE(!value && value.error().is(PlatformError::Malformed)) << input.substr(0, 200);
    }
}

TEST(KeyedArchive, KeepsWhatAPropertyListCannot) {
    const Value root =
        Object{"Request",
               {{"plain", plainValues()},
                {"none", Array{Value()}},
                {"set", Set{"a", 1, Path("/Users/\xff/")}},
                {"share", *Url::parse("smb://anna@[fe80::1]:445/My%20Backups")},
                {"numbered", NumberDictionary{{-1, "minus one"}}},
                {"error",
                 Error("Outer", 3, "It failed").with("path", Path("/a")).causedBy(Error::posix(2))},
                {"poser", Dictionary{{"$class", "Forbidden"}, {"$value", Dictionary{}}}}}};
    EXPECT_EQ(must(archive::decode(archive::encode(root), {"Request"})), root);
}

TEST(KeyedArchive, RefusesAClassOutsideTheAllowListAtAnyDepth) {
    const Value hidden =
        Object{"Request", {{"error", Error("D", 1).with("k", Set{Object{"Forbidden"}})}}};
    EXPECT_TRUE(archive::decode(archive::encode(hidden), {"Request"})
                    .error()
                    .is(PlatformError::NotAllowed));
    EXPECT_FALSE(archive::decode(must(plist::serialize(plainValues())), {}));
}

TEST(KeyedArchive, RefusesWhatIsMalformedTruncatedOrTooDeep) {
    const auto archived = [](const std::string& root) {
        return "<plist><dict><key>$archiver</key><string>PortavoKeyedArchive</string>"
               "<key>$root</key>" +
               root + "</dict></plist>";
    };
    const auto tagged = [](std::string_view className, const std::string& contents) {
        return fmt::format("<dict><key>$class</key><string>{}</string><key>$value</key>{}</dict>",
                           className, contents);
    };
    std::string deep = "<string>bottom</string>";
    for (int level = 0; level < 300; ++level)
        deep = tagged("$set", "<array>" + deep + "</array>");

    std::vector<std::string> inputs = {
        "",
        "<plist><dict/></plist>",
        "<plist><dict><key>$archiver</key><string>Other</string>"
        "<key>$root</key><true/></dict></plist>",
        archived(deep),
        archived(tagged("$set", "<true/>")),
        archived(tagged("$path", "<integer>1</integer>")),
        archived(tagged("$url", "<string>not a url</string>")),
        archived(tagged("$dictionary", "<array/>")),
        archived(tagged("$numberDictionary", "<dict><key>x</key><true/></dict>")),
        archived(tagged("$error", "<dict><key>code</key><integer>1</integer></dict>")),
        archived(tagged("$error", "<string>no fields</string>")),
        archived(tagged("Request", "<string>no fields</string>")),
        archived("<dict><key>$class</key><string>Request</string></dict>"),
    };
    const std::string whole =
        archive::encode(Object{"Request", {{"set", Set{1, Path("/a")}}, {"error", Error("D", 1)}}});
    for (std::size_t length = 0; length < whole.size() - 2; ++length)
        inputs.push_back(whole.substr(0, length));

    for (const std::string& input : inputs) {
        const auto value = archive::decode(input, {"Request"});
        EXPECT_TRUE(!value && value.error().is(PlatformError::Malformed)) << input.substr(0, 300);
    }
}

} // namespace
} // namespace portavo
