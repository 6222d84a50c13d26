#include "accounts/PVDralUser_Daemon.h"
#include "paths/PVPaths.h"
#include "platform/base/Image.h"
#include "service/protocol/PVRequestEnums.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Accounts.h"
#include "support/SampleComputers.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using namespace directory;

/// Users whose system is known to the scanner.
class ListedUser : public ::testing::Test {
protected:
    std::shared_ptr<PVDralUser_Daemon> user(std::string_view name) {
        return std::dynamic_pointer_cast<PVDralUser_Daemon>(computers.oldSystem()->getUser(name));
    }

    std::shared_ptr<PVPaths> makePather() {
        return PVPaths::create(computers.oldSystem(), computers.newSystem(),
                               PVRequestType::Traditional);
    }

    SampleComputers computers;
    const Path source = SampleComputers::oldRoot();
    std::shared_ptr<Node> node = must(Node::create(source));
};

TEST_F(ListedUser, TheMigratedMarkLivesInTheRecordOfItsOwnSystem) {
    const auto anna = user("anna");
    EXPECT_FALSE(anna->isUserMarkedAsMigrated());
    EXPECT_TRUE(anna->markUserAsMigrated());
    EXPECT_TRUE(anna->markUserAsMigrated());
    EXPECT_TRUE(anna->isUserMarkedAsMigrated());
    EXPECT_FALSE(user("ben")->isUserMarkedAsMigrated());
    EXPECT_EQ(must(must(node->record(type::users, "anna")).values("MigratedAccount")),
              Array{"Migrated"});

    EXPECT_TRUE(anna->clearUserMigratedMark());
    EXPECT_FALSE(anna->isUserMarkedAsMigrated());

    const LogCapture log;
    computers.unplugOld();
    EXPECT_FALSE(anna->markUserAsMigrated());
    EXPECT_FALSE(anna->clearUserMigratedMark());
    EXPECT_TRUE(log.contains("System lookup failed when clearing Migration mark."));
}

TEST_F(ListedUser, APicturePathHandsOutNothingButAnImage) {
    putFile(source / "Library/User Pictures/cleo.gif", "GIF89a");
    addUser(*node, "cleo", 510, {{attribute::picture, {"/Library/User Pictures/cleo.gif"}}});
    addUser(*node, "dan", 511, {{attribute::picture, {"/Library/User Pictures/gone.gif"}}});
    addUser(*node, "eve", 512,
            {{attribute::picture, {std::string(nodeFolder) + "users/anna.plist"}}});

    ASSERT_TRUE(image::genericUser());
    EXPECT_EQ(user("cleo")->accountPicture(), Data{"GIF89a"});
    EXPECT_EQ(user("dan")->picturePath(), std::nullopt);
    EXPECT_EQ(user("dan")->accountPicture(), image::genericUser());
    EXPECT_EQ(user("eve")->accountPicture(), image::genericUser());
}

TEST_F(ListedUser, AnOldHashFileIsSoughtOnlyInItsTwoFolders) {
    addUser(*node, "cleo", 510, {{attribute::generatedUID, {"CLEO"}}});
    addUser(*node, "eve", 511, {{attribute::generatedUID, {"../../samba/hash/CLEO"}}});
    putFile(source / "private/var/db/samba/hash/CLEO");

    EXPECT_EQ(user("cleo")->passwordFilePath(), source / "private/var/db/samba/hash/CLEO");
    EXPECT_EQ(user("eve")->passwordFilePath(), std::nullopt);
}

TEST_F(ListedUser, AHomeIsSizedByItsItemsLessTheExclusions) {
    addUser(*node, "cleo", 510);
    const std::map<std::string, std::size_t> contents{
        {"Movies/a", 10000}, {"Movies/b", 20000},  {".Trash/c", 4000},        {".config/d", 500},
        {"loose", 60},       {"Library/state", 7}, {"Library/Caches/e", 999},
    };
    for (const auto& [name, size] : contents)
        putFile(source / "Users/cleo" / name, std::string(size, 'x'));
    const auto cleo = user("cleo");
    const auto pather = makePather();

    std::optional<PVDralUser_Daemon::ExcludableItems> offered;
    cleo->calculateHomeDirSizeWithPather(*pather, [&](const auto& uuid, const auto& items) {
        EXPECT_EQ(uuid, cleo->UUID());
        offered = items;
    });
    EXPECT_EQ(cleo->homeDirSize(), 34567u);
    EXPECT_EQ(offered,
              (PVDralUser_Daemon::ExcludableItems{
                  {"Movies/", 30000}, {".Trash/", 4000}, {"Library/", 7}, {PV_REST_OF_DATA, 560}}));

    // The rest of the data is still copied, since nothing lists it.
    cleo->addUserExcludedPaths({"Movies/", PV_REST_OF_DATA});
    EXPECT_EQ(cleo->sizeAndCountOfDataToCopyWithPather(*pather), (PVSizeAndCount{4567, 4}));

    cleo->clearHomeDirectoryCaches();
    EXPECT_EQ(cleo->homeDirSize(), std::nullopt);
    EXPECT_EQ(cleo->currentAbsolutePathToHomeDir(), source / "Users/cleo/");
}

TEST_F(ListedUser, AHomeThatIsNotCopiedCountsAFewBytesAndNeverLessThanNone) {
    addUser(*node, "cleo", 510, {{attribute::nfsHomeDirectory, {"/Volumes/Data/cleo"}}});
    putFile(source / "Volumes/Data/cleo/Movies/a", std::string(1000, 'x'));
    const auto cleo = user("cleo");
    const auto pather = makePather();

    EXPECT_EQ(cleo->sizeAndCountOfDataToCopyWithPather(*pather), (PVSizeAndCount{19, 0}));
    cleo->addUserExcludedPath("Movies/");
    EXPECT_LE(cleo->sizeAndCountOfDataToCopyWithPather(*pather).size, 19u);
}

} // namespace
} // namespace portavo
