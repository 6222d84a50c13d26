#include "paths/PVPathsCache.h"
#include "paths/PVReceiptSorter.h"
#include "paths/PatherFixture.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo::test {
namespace {

using packages::systemFilesGroup;
using packages::templateGroup;

class Receipts : public PatherFixture {
protected:
    const Path cacheFile = onOld(PVPathsCacheLocation);
};

TEST(PVReceiptSorter, NeedsTheEssentialPackagesOfTheSourcesRelease) {
    const std::tuple<std::string, std::vector<std::string>, bool> cases[] = {
        {"10.10.5", {"BaseSystemBinaries", "Essentials"}, false},
        {"10.10.5", {"BSD"}, true},
        {"10.12", {"BaseSystemBinaries", "Essentials"}, true},
        {"10.12", {"Essentials"}, false},
        {"11.0", {"Core"}, true},
    };
    for (const auto& [version, names, isWhole] : cases) {
        std::vector<packages::Receipt> receipts;
        for (const std::string& name : names)
            receipts.push_back({"com.quinvo.pkg." + name, {std::string(systemFilesGroup)}});
        EXPECT_EQ(PVReceiptSorter({.sourceVersion = version}).sort(receipts).system.size(),
                  isWhole ? names.size() : 0)
            << version << " " << names[0];
    }
}

TEST_F(Receipts, OnlyASoftwareUpdateKeepsWhatWasInstalledOnTopOfTheTemplate) {
    addPackage("template", {templateGroup}, {"a", "../../escape"}, "opt");
    addPackage("update", {systemFilesGroup}, {"opt/b", "Library/Printers/c"});

    const auto migration = makePather()->allSystemFiles();
    EXPECT_THAT(*migration, testing::IsSupersetOf<Path>(
                                {"/opt/a", "/escape", "/opt/b", "/Library/Printers/c"}));

    PVPathsCache::deleteCacheForSystemRoot(SampleComputers::oldRoot());
    const auto upgrade = makePather(PVRequestType::OSUpgrade)->allSystemFiles();
    EXPECT_TRUE(upgrade->contains("/opt/b"));
    EXPECT_FALSE(upgrade->contains("/Library/Printers/c"));

    const auto update = makePather(PVRequestType::SoftwareUpdate);
    EXPECT_TRUE(update->allSystemFiles()->contains("/opt/a"));
    EXPECT_FALSE(update->allSystemFiles()->contains("/opt/b"));
    EXPECT_THAT(*update->allNonSystemReceipts(),
                testing::Contains(testing::Field(&packages::Receipt::packageIdentifier, "update")));
}

TEST_F(Receipts, TheTranslationLayerMigratesOnlyToADestinationWithoutIt) {
    addPackage("com.quinvo.pkg.Glossar", {systemFilesGroup}, {"opt/glossar"});
    EXPECT_FALSE(makePather()->allSystemFiles()->contains("/opt/glossar"));

    must(packages::Receipt{"com.quinvo.pkg.GlossarUpdateAuto"}.write(
        packages::standardReceiptsFolder, {}));
    must(files::remove(cacheFile));
    EXPECT_TRUE(makePather()->allSystemFiles()->contains("/opt/glossar"));
}

TEST_F(Receipts, AFailureToReadThemIsNotRemembered) {
    const auto pather = makePather();
    const auto fileSystem = computers.oldSystem()->fileSystem();
    computers.oldSystem()->setFileSystem(nullptr);
    EXPECT_FALSE(pather->allSystemFiles()->contains("/bin/sh"));
    EXPECT_FALSE(pather->allSystemReceipts());
    EXPECT_FALSE(files::exists(cacheFile));

    computers.oldSystem()->setFileSystem(fileSystem);
    EXPECT_TRUE(pather->allSystemFiles()->contains("/bin/sh"));
}

TEST_F(Receipts, ADamagedFileListIsNotCachedForLaterRuns) {
    addPackage("update", {systemFilesGroup}, {"opt/b"});
    putFile(onOld(packages::standardReceiptsFolder) / "update.files", "opt/");
    EXPECT_TRUE(makePather()->allSystemFiles()->contains("/bin/sh"));

    addPackage("update", {systemFilesGroup}, {"opt/b"});
    EXPECT_TRUE(makePather()->allSystemFiles()->contains("/opt/b"));
}

TEST_F(Receipts, OnlyATrustworthyCacheStandsInForThem) {
    addPackage("update", {systemFilesGroup}, {"opt/caf\xe9/"});
    const SharedPathSet cached = makePather()->systemFilesFromReceipts();
    const std::string contents = contentsOf(cacheFile);
    addPackage("update", {systemFilesGroup}, {});
    EXPECT_EQ(*makePather()->systemFilesFromReceipts(), *cached);

    putFile(onOld("/elsewhere"), contents);
    const std::function<void()> spoiledCaches[] = {
        [&] { putFile(cacheFile, contents, 0644, {501, 0}); },
        [&] { putFile(cacheFile, contents, 0644, {0, 20}); },
        [&] { putFile(cacheFile, contents.substr(0, contents.size() / 2)); },
        [&] { putFile(cacheFile, text::replaceAll(contents, "1401.0", "1300.0")); },
        [&] { must(files::createLink(cacheFile, "/elsewhere")); },
    };
    for (const auto& spoil : spoiledCaches) {
        must(files::remove(cacheFile));
        spoil();
        const auto pather = makePather();
        EXPECT_FALSE(files::isPresent(cacheFile));
        EXPECT_FALSE(pather->systemFilesFromReceipts()->contains("/opt/caf\xe9/"));
    }
}

TEST_F(Receipts, EachPhaseOfProgressIsEnded) {
    struct Listener : PVPathsProgressInfoDelegateProtocol {
        void pathingProgressFormatKey(const std::optional<std::string>& key,
                                      const std::vector<std::string>& arguments) override {
            heard.push_back(key.value_or("end") + text::join(arguments, "/"));
        }
        std::vector<std::string> heard;
    };
    const auto listener = std::make_shared<Listener>();
    const auto pather = makePather();
    pather->addProgressInfoDelegate(listener);
    pather->systemFilesFromReceipts();
    pather->removeProgressInfoDelegate(listener.get());
    pather->allIncompatiblePaths();

    EXPECT_THAT(listener->heard,
                testing::ElementsAre("PV_PATH_PROGRESS_LOOKING_RECEIPTS", "end",
                                     "PV_PATH_PROGRESS_PROCESSING_RECEIPTS1/1", "end"));
}

TEST_F(Receipts, TheFallbackDatabaseIsPackedAsItIsRead) {
    EXPECT_THAT(*makePather()->fallbackSystemFiles(),
                testing::IsSupersetOf<Path>({"/System/", "/var"}));
    EXPECT_ANY_THROW(PVPaths::fallbackSystemFilesForRelease("14"));
}

} // namespace
} // namespace portavo::test
