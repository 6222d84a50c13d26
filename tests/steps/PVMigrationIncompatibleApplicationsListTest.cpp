#include "steps/PVMigrationIncompatibleApplicationsList.h"
#include "platform/base/values/PropertyList.h"
#include "sources/PVSystem_Daemon.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo::test {
namespace {

const Path fixtures = "/Fixtures/";
// The CRC-32 of "123456789".
const std::string knownChecksum = "3421780262";

class OlderIncompatibleList : public ::testing::Test {
protected:
    static Path onOld(const Path& path) { return SampleComputers::oldRoot() / path; }

    PVMigrationIncompatibleApplicationsList prepared(Array entries, bool expectRead = true) {
        putFile(fixtures / "OldList.plist",
                must(plist::serialize(Dictionary{{"IncompatiblePaths", std::move(entries)}})));
        PVMigrationIncompatibleApplicationsList list(fixtures);
        EXPECT_EQ(list.prepareIncompatibleApplicationsList("OldList", *computers.oldSystem()),
                  expectRead);
        return list;
    }

    SampleComputers computers;
};

TEST_F(OlderIncompatibleList, EntriesMatchByChecksumOrVersion) {
    putFile(onOld("/Library/Known"), "123456789");
    putFile(onOld("/Library/Changed"), "12345678");
    for (auto [name, version] :
         {std::pair{"Ranged", "10.9"}, {"Newer", "10.11"}, {"Exact", "3"}, {"Above", "3.1"}})
        must(SampleComputers::oldBuilder().addApplication(name, "com.example.x", version));

    const Dictionary range{{"MinimumBundleVersion", "10.2"}, {"MaximumBundleVersion", "10.10"}};
    const Array checksums{knownChecksum};
    auto with = [](Dictionary entry, Value path) {
        entry[path.is(Value::Kind::Array) ? "Paths" : "Path"] = std::move(path);
        return Value(std::move(entry));
    };
    const auto list = prepared(Array{
        with({}, "/Library/Absent"),
        with({{"KnownChecksums", checksums}}, Array{"/Library/Known", "/Library/Changed"}),
        with({{"KnownChecksums", checksums}}, "/Library/Unreadable"),
        with(range, Array{"/Applications/Ranged.app", "/Applications/Newer.app"}),
        with({{"MinimumBundleVersion", "3"}},
             Array{"/Applications/Exact.app", "/Applications/Above.app"}),
        with(range, "/Library/Known/NoBundle.app"),
        with({{"KnownChecksums", checksums}}, "/Library/Twice"),
        with({}, "/Library/Twice"),
    });

    struct Case {
        const char* path;
        bool incompatible;
    };
    for (const Case& check : std::initializer_list<Case>{
             {"/Library/Absent", true},
             {"/Library/Known", true},
             {"/Library/Changed", false},
             {"/Library/Unreadable", true},
             {"/Applications/Ranged.app", true},
             {"/Applications/Newer.app", false},
             {"/Applications/Exact.app", true},
             {"/Applications/Above.app", false},
             {"/Library/Known/NoBundle.app", false},
             // The later entry has no rules, so the missing file no longer matters.
             {"/Library/Twice", true},
             {"/Library/Unlisted", false},
         })
        EXPECT_EQ(list.isPathInIncompatibleApplicationsList(check.path), check.incompatible)
            << check.path;
}

TEST_F(OlderIncompatibleList, AHomePathIsListedForEveryUserAndAsWritten) {
    const auto list = prepared(Array{Dictionary{{"Path", "~/Library/Widget"}}});
    for (const char* path :
         {"/Users/anna/Library/Widget", "/Users/ben/Library/Widget", "~/Library/Widget"})
        EXPECT_TRUE(list.isPathInIncompatibleApplicationsList(path)) << path;
    EXPECT_FALSE(list.isPathInIncompatibleApplicationsList("/Users/Library/Widget"));
}

TEST_F(OlderIncompatibleList, AnUnreadableListMakesEverythingCompatible) {
    putFile(fixtures / "OldList.plist", "not a list");
    PVMigrationIncompatibleApplicationsList list(fixtures);
    EXPECT_FALSE(list.prepareIncompatibleApplicationsList("OldList", *computers.oldSystem()));
    EXPECT_FALSE(list.isPathInIncompatibleApplicationsList("/Library/Anything"));
}

} // namespace
} // namespace portavo::test
