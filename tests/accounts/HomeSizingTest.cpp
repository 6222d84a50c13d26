#include "accounts/PVDralUser_Daemon.h"
#include "paths/PVPaths.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;

class HomeSizing : public ::testing::Test {
protected:
    void SetUp() override {
        const sample::Builder old = SampleComputers::oldBuilder();
        must(old.addFile("/Users/anna/.Trash/old.txt", std::string(5000, 'x')));
        must(old.addFile("/Users/anna/.hidden/secret.txt", std::string(7000, 'x')));
        source = computers.oldSystem();
        pather = PVPaths::create(source, computers.newSystem(), PVRequestType::Traditional);
        pather->setAvoidUsingSystemScanner(true);
        anna = std::dynamic_pointer_cast<PVDralUser_Daemon>(source->getUser("anna"));
        ASSERT_TRUE(anna);
    }

    SampleComputers computers;
    std::shared_ptr<PVSystem_Daemon> source;
    std::shared_ptr<PVPaths> pather;
    std::shared_ptr<PVDralUser_Daemon> anna;
};

TEST_F(HomeSizing, AnExcludedFolderTakesExactlyItsOwnBytesAndItems) {
    const auto home = *anna->relativeHomeDir();
    const PVSizeAndCount whole = anna->sizeAndCountOfDataToCopyWithPather(*pather);
    const PVSizeAndCount pictures = pather->sizeAndCountOfDirectory("Pictures/", home);
    ASSERT_GT(pictures.size, 0u);
    PVSizeAndCount sum = pather->sizeAndCountOfDirectory(std::nullopt, home);
    const auto items = pather->directoryContentsOfUserHome(home);
    ASSERT_TRUE(items);
    for (const auto& item : *items) {
        if (!item.starts_with('.') || item == ".Trash/")
            sum += pather->sizeAndCountOfDirectory(item, home);
    }
    EXPECT_EQ(whole, sum);

    anna->addUserExcludedPath("Pictures/");
    const PVSizeAndCount rest = anna->sizeAndCountOfDataToCopyWithPather(*pather);
    EXPECT_EQ(rest.size, whole.size - pictures.size);
    EXPECT_EQ(rest.count, whole.count - pictures.count);
}

TEST_F(HomeSizing, TheTrashIsOfferedAndOtherHiddenItemsGoWithTheRest) {
    std::optional<PVDralUser_Daemon::ExcludableItems> offered;
    int calls = 0;
    anna->calculateHomeDirSizeWithPather(*pather, [&](const auto& uuid, const auto& items) {
        EXPECT_EQ(uuid, anna->UUID());
        offered = items;
        ++calls;
    });
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->contains(".Trash/"));
    EXPECT_FALSE(offered->contains(".hidden/"));
    EXPECT_TRUE(offered->contains("Pictures/"));
    EXPECT_GE(offered->at(PV_REST_OF_DATA), 7000u);
    ASSERT_TRUE(anna->homeDirSize());

    // The second call answers from what the first found.
    anna->calculateHomeDirSizeWithPather(*pather, [&](const auto&, const auto& items) {
        EXPECT_EQ(items, offered);
        ++calls;
    });
    EXPECT_EQ(calls, 2);
    anna->clearHomeDirectoryCaches();
    EXPECT_FALSE(anna->homeDirSize());
}

TEST_F(HomeSizing, NeverCopiedPathsAndTheRestMarkerMakeTheExclusions) {
    const auto never = PVDralUser_Daemon::pathsToNeverCopy();
    EXPECT_EQ(anna->pathsExcluded(), PVDralUser_Daemon::HomePaths(never.begin(), never.end()));
    anna->addUserExcludedPaths({PV_REST_OF_DATA, "Music/"});
    auto expected = PVDralUser_Daemon::HomePaths(never.begin(), never.end());
    expected.insert("Music/");
    EXPECT_EQ(anna->pathsExcluded(), expected);
}

} // namespace
} // namespace portavo
