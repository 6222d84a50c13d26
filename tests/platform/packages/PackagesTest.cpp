/*
 * Checks how bundle versions are ordered, how a bundle's facts are written and read back, what
 * counts as a bundle, and how receipts are stored. Tests that touch the disk create a ScratchRoot
 * first, and absolute paths such as /Tool.app are meant inside it. Damaged input is written by
 * hand with putFile(), to show that one bad file neither passes as good nor spoils its neighbours.
 */
#include "platform/files/Files.h"
#include "platform/packages/Bundle.h"
#include "platform/packages/Receipt.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

namespace portavo::packages {
namespace {

using test::must;
using test::putFile;

TEST(BundleVersion, OrdersByNumbersAndFallsBackToLaterFields) {
    // In the first pair 9 is less than 10 as a number, though not as text, and 900 against 1 is
    // never reached. In the second, 2 equals 2.0, so 7 against 12 decides. In the fourth, one side
    // has no short version, so 3 against 4 decides.
    const std::pair<BundleVersion, BundleVersion> olderAndNewer[] = {
        {{"1.9", "900"}, {"1.10", "1"}},
        {{"2", "7"}, {"2.0", "12"}},
        {{"2.0"}, {"2.0.1"}},
        {{{}, "3"}, {"1.0", "4"}},
        {{"1", "1", "5", "9"}, {"1", "1", "5", "10"}},
    };
    // Both directions are compared, so an answer that ignored the order of its operands would
    // fail. The message takes the newer version because the older one of the fourth pair has no
    // short version to print.
    for (const auto& [older, newer] : olderAndNewer) {
        EXPECT_TRUE(older.compare(newer) < 0) << newer.shortVersionString.value();
        EXPECT_TRUE(newer.compare(older) > 0) << newer.shortVersionString.value();
    }
    EXPECT_TRUE(compareVersions("2.0.0", "2") == 0);
}

TEST(Bundle, FactsSurviveTheDiskAndTheWire) {
    test::ScratchRoot root;
    const BundleInfo info{"org.example.Tool", {"1.2", "12", "3", "4"}, true};
    must(Bundle::create("/Tool.app", info, true));

    const auto bundle = Bundle::open("/Tool.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->info(), info);
    EXPECT_TRUE(bundle->isPlatformBinary());
    EXPECT_EQ(BundleInfo::fromDictionary(info.toDictionary()), info);
}

TEST(Bundle, ADamagedOneStatesNothingAndAFileIsNone) {
    test::ScratchRoot root;
    // The property list breaks off inside a key. The folder still opens as a bundle, but its facts
    // equal a default BundleInfo.
    putFile("/Broken.app/Contents/Info.plist", "<plist><dict><key>");
    putFile("/File.app");
    putFile("/Folder/Contents/Notes");

    EXPECT_EQ(Bundle::open("/Broken.app").value().info(), BundleInfo());
    EXPECT_FALSE(Bundle::open("/File.app"));
    EXPECT_FALSE(Bundle::open("/Folder"));
}

// A bundle of a kind whose extension does not tell it is known by its own information file; an
// information file elsewhere in a folder makes no bundle of it.
TEST(Bundle, IsKnownByItsExtensionOrByItsOwnInformationFile) {
    test::ScratchRoot root;
    // None of these folders gets an information file, so those that count as bundles do so by
    // extension alone.
    for (const char* folder : {"/Paint.app/", "/Plain.bundle/", "/Tablet.driver/",
                               "/Shapes.framework/", "/Filter.plugin/", "/Project/Sources/"})
        must(files::createFolders(folder));
    putFile("/Viewer.kit/Contents/Info.plist", "<plist><dict/></plist>");
    putFile("/Project/Info.plist", "<plist><dict/></plist>");
    putFile("/Project/Resources/Info.plist", "<plist><dict/></plist>");
    // A plain file with a bundle's extension, which must not count.
    putFile("/Notes.plugin");

    const std::pair<const char*, bool> cases[] = {
        {"/Paint.app", true},        {"/Plain.bundle", true},     {"/Tablet.driver", true},
        {"/Shapes.framework", true}, {"/Filter.plugin", true},    {"/Viewer.kit", true},
        {"/Project", false},         {"/Project/Sources", false}, {"/Notes.plugin", false},
        {"/Missing.app", false},
    };
    for (const auto& [path, isBundle] : cases)
        EXPECT_EQ(pathIsBundle(path), isBundle) << path;
    EXPECT_FALSE(hasBundleExtension("/Viewer.kit"));
    EXPECT_TRUE(folderIsBundle("/Viewer.kit"));
}

TEST(Receipt, ADamagedOneDoesNotHideTheOthers) {
    test::ScratchRoot root;
    // A line break inside a name and a byte that is not UTF-8 must both come back unchanged, as
    // must the slash that ends a folder's entry.
    const std::vector<Path> installed{"bin/", "bin/line\nbreak", "caf\xe9"};
    Receipt receipt{"org.example.tools", {"a.group"}, "/usr/local"};
    ASSERT_OK(receipt.write(standardReceiptsFolder, installed));
    // The first cannot be parsed; the second parses but names no package. Both are passed over,
    // and the good receipt is still found.
    putFile(Path(standardReceiptsFolder) / "broken.plist", "<plist>");
    putFile(Path(standardReceiptsFolder) / "nameless.plist", "<plist><dict/></plist>");

    ASSERT_EQ(receiptsOnVolume("/"), std::vector{receipt});
    EXPECT_EQ(must(receipt.fileList()), installed);

    // Overwrites the stored file list with one that breaks off inside an entry. Reading it must
    // fail, since a shortened list would pass for a complete one.
    putFile(receipt.storagePaths().at(1), "bin/cut sho");
    EXPECT_FALSE(receipt.fileList());
}

} // namespace
} // namespace portavo::packages
