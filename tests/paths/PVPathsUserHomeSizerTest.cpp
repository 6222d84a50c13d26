#include "paths/PVPathsUserHomeSizer.h"

#include "accounts/PVUser.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "sources/PVSystem_Daemon.h"
#include "support/Accounts.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo {
namespace {

using namespace test;
using ::testing::ElementsAre;

class HomeSizer : public ::testing::Test {
protected:
    HomeSizer() {
        const auto node = must(directory::Node::create(volume));
        addUser(*node, "anna", 501);
        addUser(*node, "ben", 502);
        putFile(volume / "Users/anna/Documents/letter", std::string(100, 'a'));
        putFile(volume / "Users/ben/note", std::string(7, 'b'));

        system = PVSystem_Daemon::create(volume);
        sizer = system->userHomeSizer();
        anna = system->getUser("anna");
        ben = system->getUser("ben");
    }

    /// Plants a figure that no sizing would give, to show when the cache is used.
    void falsifyCachedSize(const PVUser& user, std::uint64_t bytes) {
        Dictionary cache = must(plist::readDictionary(sizer->cacheLocation()));
        Dictionary entry = cache.at(*user.UUID()).dictionary();
        entry.at("ByteCount") = bytes;
        cache[*user.UUID()] = entry;
        must(plist::write(sizer->cacheLocation(), cache));
    }

    ScratchRoot root;
    Path volume = root.addVolume("Target");
    std::shared_ptr<PVSystem_Daemon> system;
    std::shared_ptr<PVPathsUserHomeSizer> sizer;
    std::shared_ptr<PVUser> anna;
    std::shared_ptr<PVUser> ben;
};

TEST_F(HomeSizer, UsesTheCacheUntilSomethingInThatHomeChanges) {
    const Path home = volume / "Users/anna";
    EXPECT_EQ(sizer->sizeAndCountForUser(*anna), (PVSizeAndCount{100, 1}));

    const std::pair<std::function<void()>, std::uint64_t> changes[] = {
        {[&] { putFile(volume / "Users/ben/other"); }, 999},
        {[&] { putFile(home / "Documents/letter", std::string(50, 'a')); }, 50},
        {[&] { putFile(home / "Documents/deep/new", "12345"); }, 55},
        {[&] { must(files::remove(home / "Documents/letter")); }, 5},
        {[&] { must(files::remove(home)); }, 0},
        {[] {}, 0},
    };
    for (const auto& [change, bytes] : changes) {
        falsifyCachedSize(*anna, 999);
        change();
        EXPECT_EQ(sizer->sizeAndCountForUser(*anna).size, bytes);
    }
}

TEST_F(HomeSizer, CountsCachedHomesFirstAndSizesTheOthersOnlyIfPermitted) {
    putFile(sizer->cacheLocation(), "damaged");
    sizer->sizeAndCountForUser(*ben);
    const std::string cacheBefore = contentsOf(sizer->cacheLocation());

    auto run = [&](bool recalculationPermitted) {
        std::vector<std::string> calls;
        sizer->sizeUsers(
            {anna, ben}, recalculationPermitted,
            [&](PVSizeAndCount totals) { calls.push_back(std::to_string(totals.size)); },
            [&](PVSizeAndCount totals, bool needsRecalculation) {
                calls.push_back(fmt::format("{} in {}, {}", totals.size, totals.count,
                                            needsRecalculation ? "outdated" : "complete"));
            });
        return calls;
    };
    EXPECT_THAT(run(false), ElementsAre("7", "7 in 1, outdated"));
    EXPECT_EQ(contentsOf(sizer->cacheLocation()), cacheBefore);
    EXPECT_THAT(run(true), ElementsAre("7", "107", "107 in 2, complete"));
    EXPECT_THAT(run(false), ElementsAre("100", "107", "107 in 2, complete"));
}

TEST(HomeSizerOfSplitSystem, SizesTheHomesOnTheDataVolume) {
    ScratchRoot root;
    auto plugIn = [&](const std::string& role) {
        const HostPath folder = root.outside().folder(role);
        const auto staging = must(files::Anchor::create("/Staging/", folder));
        must(plist::write("/Staging/.volume.plist",
                          Dictionary{{"Role", role}, {"VolumeGroup", "One"}}));
        DLManager::shared()->watch(folder);
        return Path("/Volumes") / role;
    };
    const Path systemVolume = plugIn("System");
    const Path dataVolume = plugIn("Data");
    addUser(*must(directory::Node::create(dataVolume)), "anna", 501);
    putFile(dataVolume / "Users/anna/letter", std::string(100, 'a'));

    const auto system = PVSystem_Daemon::create(systemVolume);
    const auto anna = system->getUser("anna");
    ASSERT_TRUE(anna);
    EXPECT_EQ(system->userHomeSizer()->sizeAndCountForUser(*anna), (PVSizeAndCount{100, 1}));
    DLManager::shared()->unplugAll();
}

} // namespace
} // namespace portavo
