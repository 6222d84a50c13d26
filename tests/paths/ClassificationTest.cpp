/*
 * Checks how a pather sorts the old computer's files into groupings, and that sizes, copiers and
 * reports agree with that sorting. Tests change the sample computers first and make a pather
 * afterwards, which then answers for the files it finds. Several tests measure the files
 * themselves, by walker or by sizer, and compare the sums with the pather's. Others cover links,
 * bundles, server data, homes, downloads and the moment when a pather no longer fits its source.
 */
#include "copy/PVCopyEngineFileCopier.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPathsAppDownloadScanner.h"
#include "paths/PatherFixture.h"
#include "platform/base/ScopeGuard.h"
#include "platform/files/Anchor.h"
#include "platform/files/Walker.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVPathSizer.h"

#include <sys/stat.h>

namespace portavo::test {
namespace {

using enum PVPathGrouping;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

using Classification = PatherFixture;

TEST_F(Classification, EveryFileLandsInTheGroupingThatAPersonExpectsAndIsCountedThere) {
    // Begins with the same letters as "/Library" but is a folder of its own, so a comparison of
    // mere text would put it in the wrong grouping.
    putFile(onOld("/LibraryX/notes"));
    putFile(onOld("/Library/Server/Web/index.html"));
    putFile(onOld("/usr/local/bin/tool"));
    const auto pather = makePather();

    // The longest place that holds a file decides; a file that no place holds fails the test, so
    // that a file added to the sample computer is added here too.
    const std::optional<PVPathGrouping> none;
    // A place with a trailing slash stands for everything below it. `none` says that no grouping
    // may hold the file, which is different from a file that the table does not mention.
    const std::pair<Path, std::optional<PVPathGrouping>> expected[] = {
        {"/Applications/Ledger.app/", Applications},
        {"/Applications/Sketchpad.app/", Applications},
        {"/Library/Application Support/Ledger/", Applications},
        {"/Library/Fonts/Handwriting.font", Applications},
        {"/Library/Preferences/com.quinvo.loginscreen.plist", Settings},
        {"/Library/Preferences/org.example.Ledger.plist", Settings},
        {"/Library/Printers/Inkwell/", Printers},
        {"/Library/Server/Web/", ServerData},
        {"/LibraryX/", OtherFiles},
        {"/Projects/", OtherFiles},
        {"/Users/Shared/", OtherFiles},
        {"/usr/local/", OtherFiles},
        // What no grouping names is among the other files.
        {"/private/etc/hosts", OtherFiles},
        // The system's own, and what the steps carry over themselves.
        {"/.volume.plist", none},
        {"/Applications/Notes.app/", none},
        {"/Library/Preferences/.GlobalPreferences.plist", none},
        {"/Library/Preferences/SystemConfiguration/", none},
        {"/Library/SystemReceipts/", none},
        {"/Library/User Pictures/", none},
        {"/System/", none},
        {"/Users/anna/", none},
        {"/Users/ben/", none},
        {"/bin/", none},
        {"/etc", none},
        {"/private/etc/localtime", none},
        {"/private/var/db/dslocal/", none},
        {"/private/var/db/receipts/", none},
        {"/tmp", none},
        {"/usr/bin/", none},
        {"/usr/share/", none},
        {"/var", none},
    };

    std::map<PVPathGrouping, PVSizeAndCount> counted;
    files::Walker walker(SampleComputers::oldRoot());
    while (const files::Walker::Entry* entry = walker.next()) {
        // The walker also reports visits that are not items; counting those would spoil the sums.
        if (entry->visit != files::Walker::Visit::Item)
            continue;
        // Turns the path on disk under the old root into the path as the old computer knows it,
        // which is the form the table and the pather use.
        const Path path = Path("/") / *entry->path.relativeTo(SampleComputers::oldRoot());
        const std::pair<Path, std::optional<PVPathGrouping>>* place = nullptr;
        for (const auto& candidate : expected) {
            // Of the places that hold the file, the one with the longest path is kept, so a more
            // exact line may be added to the table in any order.
            if ((path == candidate.first || path.isAtOrBelow(candidate.first)) &&
                (!place || candidate.first.string().size() > place->first.string().size()))
                place = &candidate;
        }
        if (!place) {
            ADD_FAILURE() << "Nothing says where " << path.string() << " belongs";
            continue;
        }
        if (!place->second) {
            EXPECT_THAT(groupingsOf(path, *pather), IsEmpty()) << path.string();
            continue;
        }
        // Exactly one grouping must hold the file; a second one would mean copying and counting it
        // twice.
        EXPECT_THAT(groupingsOf(path, *pather), ElementsAre(*place->second)) << path.string();
        // Adds the walker's own size and a count of one, to be held against the pather's totals
        // after the walk.
        counted[*place->second] += PVSizeAndCount{entry->status.size, 1};
    }
    // Goes through all groupings, not just those met: `counted` gives zero for one without files,
    // and the pather must then say zero too.
    for (PVPathGrouping grouping : allPathGroupings)
        EXPECT_EQ(PVPathGroups::sizeAndCountOfGrouping(grouping, *pather), counted[grouping])
            << static_cast<int>(grouping);
    EXPECT_THAT(pather->coalescedUserPathsIn(PVPathCategory::Slash), Contains("/Projects/"));
    EXPECT_THAT(pather->coalescedSystemPaths(), Contains("/Applications/Notes.app/"));
}

TEST_F(Classification, SizesAgreeWithTheFiles) {
    // A second name for the same file, and below it a link that leads back to its own parent
    // folder: the first could be counted twice, the second could be followed without end.
    must(files::createHardLink(onOld("/Projects/Plan again.txt"),
                               onOld("/Projects/Garden/Plan.txt")));
    must(files::createLink(onOld("/Projects/loop"), "/Projects"));
    const auto pather = makePather();

    for (PVPathGrouping grouping : allPathGroupings) {
        PVPathSizer sizer;
        PVSizeAndCount measured;
        // Measures the very paths that the grouping would copy, so the pather's totals are
        // compared with a separate reading of the disk.
        for (const Path& path : PVPathGroups::coalescedPathsForGrouping(grouping, *pather))
            measured += sizer.directorySizeAndCount(onOld(path));
        EXPECT_EQ(PVPathGroups::sizeAndCountOfGrouping(grouping, *pather), measured);
        // The early estimate must already equal the measured size, not merely come near it.
        EXPECT_EQ(PVPathGroups::preliminarySizeOfGrouping(grouping, *pather), measured.size);
    }
    EXPECT_EQ(PVPathGroups::sizeAndCountOfGrouping(PVPathGrouping(6), *pather), PVSizeAndCount());
}

TEST_F(Classification, NoGroupingHoldsWhatBelongsToOneComputer) {
    const Path added[] = {"/Library/Portavo/Queue/In-Flight", "/private/var/db/platform/keychain",
                          "/private/var/log/portavo.log",     "/private/var/folders/x/staged",
                          "/private/var/root/.profile",       "/private/var/vm/swap"};
    for (const Path& path : added)
        putFile(onOld(path));
    // These are already on the sample computer or are links there; the files made above are
    // appended, so both sorts go through the same checks.
    std::vector<Path> shielded{"/private/var/db/dslocal/nodes/Default/users/anna.plist",
                               "/System/Library/Basework/SystemVersion.plist",
                               "/Users/anna/Documents/Diary.txt",
                               "/.volume.plist",
                               "/etc",
                               "/var"};
    shielded.insert(shielded.end(), std::begin(added), std::end(added));
    // The lists must do on their own, for a source whose receipts are lost.
    must(files::remove(onOld(packages::dataTemplateReceiptPath())));

    // The manager outlives the test: the next one must walk quickly again.
    auto& slowness = PVManager::sharedManager().forceSlowEnumeration;
    const ScopeGuard restore([&] { slowness.set(false); });
    // Both ways of enumerating must shield the same paths. The setting is changed before the
    // pather is made, so each pass classifies from the start.
    for (const bool slow : {false, true}) {
        slowness.set(slow);
        const auto pather = makePather();
        // Asserted first, because a pather whose classification had failed could hold nothing and
        // so pass the checks for emptiness below.
        ASSERT_OK(pather->ensureFilesystemIsClassified());
        for (const Path& path : shielded)
            EXPECT_THAT(groupingsOf(path, *pather), IsEmpty())
                << path.string() << ", slow " << slow;
    }
}

TEST_F(Classification, WhatCannotBeCopiedSplitsItsFolders) {
    putFile(onOld("/Projects/Other/file"));
    putFile(onOld("/Projects/.DS_Store"));
    putFile(onOld("/Projects/boot.efi.x.im4m/inside"));
    // A pipe cannot be copied as a file. Its presence keeps "/Projects/Garden/" from being taken
    // whole, so Plan.txt is listed by itself. mkfifo is a system call and needs the real path on
    // the host.
    ASSERT_EQ(::mkfifo(must(files::hostPath(onOld("/Projects/Garden/pipe"))).bytes.c_str(), 0644),
              0);

    PathSet paths = makePather()->coalescedUserPathsIn(PVPathCategory::Slash);
    // Leaves just what concerns this test, as the category also holds paths from elsewhere on the
    // sample computer.
    std::erase_if(paths, [](const Path& path) { return !path.isAtOrBelow("/Projects"); });
    // "Other" holds nothing that must stay behind and remains one folder. "/Projects/" itself is
    // split, since the pipe and .DS_Store lie within it.
    EXPECT_THAT(paths, ElementsAre("/Projects/Garden/Plan.txt", "/Projects/Other/",
                                   "/Projects/boot.efi.x.im4m/inside"));
}

TEST_F(Classification, LinkManifestsAreReadAndFirmLinksStayApart) {
    // The first line is a comment and must be passed over; the second names a path and its target
    // with a tab between them.
    putFile(onOld("/usr/share/firmlinks"), "# comment\n/Projects/Garden\tProjects/Garden\n");
    // A line with one word makes a folder, here "/store/". One with a tab makes a link:
    // "Users/anna/../Shared" is resolved to "/Users/Shared/".
    putFile(onOld("/private/etc/synthetic.conf"), "store\nwork\tUsers/anna/../Shared\n");
    const auto pather = makePather();

    EXPECT_THAT(pather->allSyntheticDirectoryPaths(), ElementsAre("/store/"));
    EXPECT_EQ(pather->allSyntheticSymlinkPaths(),
              (PVPaths::Redirections{{"/work", "/Users/Shared/"}}));
    // The firm link's folder is listed separately and not absorbed into "/Projects/".
    EXPECT_THAT(pather->coalescedUserPathsIn(PVPathCategory::Slash), Contains("/Projects/Garden/"));
}

TEST_F(Classification, TheDestinationsTemplateDecidesWhatIsABundle) {
    putFile(onOld("/Library/Odd.bundle/system"));
    putFile(onOld("/Library/Odd.bundle/mine"));
    // A receipt gives one of the two files to the system, so the folder has mixed ownership. Taken
    // as a bundle, it still travels whole.
    addPackage("com.quinvo.pkg.Odd", {packages::systemFilesGroup}, {"Library/Odd.bundle/system"});
    EXPECT_THAT(makePather()->coalescedUserPathsIn(PVPathCategory::Library),
                Contains("/Library/Odd.bundle/"));

    // Only the destination changes here: its template now has a plain file of that name. A new
    // pather then looks inside the folder and lists just the file that no package claims.
    putFile("/System/Library/Templates/Data/Library/Odd.bundle");
    EXPECT_THAT(makePather()->coalescedUserPathsIn(PVPathCategory::Library),
                Contains("/Library/Odd.bundle/mine"));
}

TEST_F(Classification, AnUpgradeDoesNotSizeBundles) {
    const auto pather = makePather(PVRequestType::OSUpgrade);
    EXPECT_THAT(pather->coalescedUserPathsIn(PVPathCategory::Applications),
                Contains("/Applications/Ledger.app/"));
    // The paths are still listed, as the check above shows; it is their size that is left at zero.
    EXPECT_EQ(pather->totalSizeOfPathsIn(PVPathCategory::Applications), 0);
    EXPECT_THAT(pather->coalescedReaperPaths(),
                testing::IsSupersetOf<Path>({"/bin/sh", "/private/var/vm/"}));
}

TEST_F(Classification, LegacyServerDataIsSetAside) {
    putFile(onOld("/Library/Server/Web/index.html"));
    // Must come before makePather, as the destinations of the copiers depend on it.
    computers.oldSystem()->setMigrationServerType(PVMigrationServerType::Legacy);
    const auto pather = makePather();

    const auto copiers = must(PVPathGroups::copiersForGrouping(ServerData, *pather));
    // An assertion, since the lines below read the first copier and would go out of bounds on an
    // empty list.
    ASSERT_EQ(copiers.size(), 1);
    EXPECT_EQ(copiers[0]->relativeSourcePath(), "/Library/Server/Web/");
    // The whole original path is repeated below "/Library/Server/Previous", so the old data cannot
    // mix with what the new computer has in "/Library/Server/Web/".
    EXPECT_EQ(copiers[0]->relativeDestinationPath(),
              "/Library/Server/Previous/Library/Server/Web/");
    EXPECT_EQ(PVPathGroups::sizeAndCountOfGrouping(ServerData, *pather), (PVSizeAndCount{8, 1}));
}

TEST_F(Classification, HomesAreSizedByFolderWithoutWhatIsNeverCopied) {
    const Path home = "/Users/cleo/";
    must(computers.oldBuilder().addAccount({"cleo", "Cleo Dahl", 504}));
    // Each file is 5 bytes. "loose" and ".config/a" make the 10 bytes in 2 files counted without a
    // folder name, and "Library/Mail/1" and "Library/2" make the same for the Library. The trash
    // and the caches appear in neither sum.
    for (const char* file :
         {"loose", ".config/a", ".Trash/old", "Library/Caches/big", "Library/Mail/1", "Library/2"})
        putFile(onOld(home / file), "12345");

    // The pather is made once in the loop's head and serves all four questions. No name stands for
    // what lies outside the listed folders; an empty folder and an unknown one both give zero.
    for (const auto pather = makePather();
         const auto& [name, amount] : std::map<std::optional<std::string>, PVSizeAndCount>{
             {std::nullopt, {10, 2}}, {"Library/", {10, 2}}, {"Music/", {}}, {"Unknown/", {}}})
        EXPECT_EQ(pather->sizeAndCountOfDirectory(name, home), amount) << name.value_or("loose");
    EXPECT_THAT(makePather()->directoryContentsOfUserHome(home).value(), Contains("Music/"));
    // A home that does not exist gives no value, so callers can tell it from an empty one.
    EXPECT_FALSE(makePather()->directoryContentsOfUserHome("/Users/nobody/"));
}

TEST_F(Classification, TheReportIsLoggedAndListsTheHomes) {
    // Capturing starts before the pather exists, so no line of the report can be missed.
    LogCapture log;
    const auto pather = makePather();
    EXPECT_EQ(pather->pathingReport(PVPaths::ReportForm::TextLines).size(), 11);
    // Waits for the line, as it need not be in the log when pathingReport returns. The "nan%" is
    // expected: with 0 paths, the reduction is zero divided by zero.
    EXPECT_TRUE(eventually([&] {
        return log.contains("Pathing Report: User Files in category \"LegacyServer\": Zero KB (0 "
                            "paths coalesced into 0. nan% reduction.)");
    }));

    const Value report = pather->pathingReport(PVPaths::ReportForm::Dictionary).at(0);
    // 96 << 10 is 98304, the bytes of Music in Anna's home.
    EXPECT_EQ(report["USER_HOME_SIZES"]["/Users/anna"]["sizes"]["Music/"], 96 << 10);
    EXPECT_EQ(report["USER_FILES"].array().at(2)["NUMBER_PATHS_COALESCED"], 2);
}

TEST_F(Classification, TheScanForDownloadsGoesOnAfterTheFirst) {
    // A download inside another: the outer one alone is expected, and the scan must still go on to
    // the Games folder next to it.
    putFile(onOld("/Applications/A.appdownload/Inner.appdownload/part"));
    putFile(onOld("/Applications/Games/B.appdownload/part"));
    // Has the word as its whole name and no extension, so it must not be taken for a download.
    putFile(onOld("/Applications/appdownload/part"));
    putFile(onOld("/Users/anna/Applications/C.appdownload/part"));
    const auto pather = makePather();
    // No value before a scanner is set, in contrast to the empty set for Ben's home below, which
    // means scanned and nothing found.
    EXPECT_FALSE(pather->systemAppDownloadBundles());

    const auto scanner =
        std::make_shared<PVPathsAppDownloadScanner>(pather, *computers.oldSystem());
    scanner->scanForApplications();
    pather->setAppDownloadScanner(scanner);
    EXPECT_EQ(pather->systemAppDownloadBundles(),
              (PathSet{"/Applications/A.appdownload/", "/Applications/Games/B.appdownload/"}));
    // Paths in a home are given relative to its Applications folder, so the home's own path does
    // not appear.
    EXPECT_EQ(pather->appDownloadBundlesInUserHome("/Users/anna/"), PathSet{"/C.appdownload/"});
    EXPECT_EQ(pather->appDownloadBundlesInUserHome("/Users/ben/"), PathSet());
    // The scanner was made from the pather and then handed to it; this undoes the tie before the
    // test ends.
    pather->setAppDownloadScanner(nullptr);
}

TEST_F(Classification, APatherGoesStaleWhenItsSourceComesBackAsAnotherObject) {
    // A request of unknown type yields no pather at all.
    EXPECT_FALSE(makePather(PVRequestType::Unknown));
    const auto pather = makePather();
    EXPECT_FALSE(pather->patherIsStale());
    computers.unplugOld();
    computers.plugOldIn();
    // The result is not needed: the call has the replugged computer looked up again, which brings
    // a new system object for the pather to be compared with.
    computers.oldSystem();
    EXPECT_TRUE(pather->patherIsStale());
}

} // namespace
} // namespace portavo::test
