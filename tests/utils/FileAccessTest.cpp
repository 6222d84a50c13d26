/*
 * Tests how a system's file managers turn its paths into paths of this computer: with one folder
 * as the root, with a split pair of system and data volumes, and in the choice between the two.
 * Each test makes its ScratchRoot first, because the files and volumes it sets up lie on it.
 */
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "platform/packages/Bundle.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"
#include "utils/access/PVSystem_FileManager_ROSV.h"

namespace portavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Key;

TEST(FileAccess, PathsStayInsideTheSystemAndADanglingLinkExists) {
    ScratchRoot root;
    const Path folder = root.addVolume("Disk") / "Recovered Items/";
    putFile(folder.parent() / "secret");
    putFile(folder / "Library/file");
    ASSERT_OK(files::createLink(folder / "link", "nowhere"));
    PVSystem_FileManager_DiskBased access(folder);

    // The second ".." would climb above the system's root; it is dropped there, so the result
    // stays in the folder.
    EXPECT_EQ(access.localPath("/Library/../../secret"), folder / "secret");
    // A file of this name does lie just above the folder, so a true answer would mean that the
    // path had got out.
    EXPECT_FALSE(access.exists("../secret"));
    EXPECT_EQ(access.makeAvailable("Library/file"), folder / "Library/file");
    // The link's target was never made: the answer is about the link itself.
    EXPECT_TRUE(access.exists("/link"));
}

TEST(FileAccess, QueriesLeaveOutWhatIsMissing) {
    ScratchRoot root;
    const Path volume = root.addVolume("Disk");
    putFile(volume / "Applications/note", "12345");
    ASSERT_OK(packages::Bundle::create(volume / "Applications/Pad.app",
                                       {.identifier = "org.example.pad"}));
    PVSystem_FileManager_DiskBased access(volume);
    const std::vector<Path> paths{"/Applications/Gone.app", "/Applications/Pad.app",
                                  "/Applications/note"};

    // A missing path does not fail the call; it just has no entry in the answer.
    auto values = must(access.resourceValuesForKeys({PVResourceKey::TotalFileSize}, paths));
    ASSERT_THAT(values, ElementsAre(Key(paths[1]), Key(paths[2])));
    EXPECT_EQ(values[paths[1]].fileResourceType, files::Type::Folder);
    EXPECT_EQ(values[paths[2]].totalFileSize, 5u);

    auto bundles = access.bundleInformationAtPaths(paths);
    // The note exists but is no bundle, so it is left out here as the missing app is.
    ASSERT_THAT(bundles, ElementsAre(Key(paths[1])));
    EXPECT_EQ(bundles[paths[1]].identifier, "org.example.pad");
}

TEST(FileAccess, EditedFileNoLongerMatchesTheDataTemplate) {
    ScratchRoot root;
    putFile("/System/Library/Templates/Data/private/etc/hosts", "pristine");
    PVSystem_FileManager_DiskBased access("/");
    auto matches = [&](std::string_view contents, const Path& file) {
        putFile(file, contents);
        return access.matchesFileInDataTemplateWithPath(file, file);
    };
    EXPECT_TRUE(matches("pristine", "/private/etc/hosts"));
    EXPECT_FALSE(matches("modified", "/private/etc/hosts"));
    // The template holds no "motd", so contents that matched for "hosts" do not match here.
    EXPECT_FALSE(matches("pristine", "/private/etc/motd"));
}

TEST(FileAccess, SplitSystemReadsEachItemFromItsOwnVolume) {
    ScratchRoot root;
    const Path system = root.addVolume("System");
    const Path data = root.addVolume("Data");
    const Path version = PVSystem_FileManager_DralOS::systemVersionFile;
    // The version file lies on both volumes, so its case below shows which one is preferred. The
    // two files in "Library" lie on one volume each.
    for (const Path& file : {system / version, data / version, system / "Library/stub",
                             data / "Library/file", data / "private/var/db/file"})
        putFile(file);
    PVSystem_FileManager_ROSV access(system, data);

    // "/Library/" is on both volumes and comes from data, while "stub", found only on system,
    // comes from there. "/var" leads to "private/var", a missing item is placed on data, and the
    // prefix "/System/Volumes/Data" is taken off.
    const std::pair<Path, Path> cases[] = {
        {"/", system},
        {version, system / version},
        {"/Library/", data / "Library/"},
        {"/Library/stub", system / "Library/stub"},
        {"/var/db/file", data / "private/var/db/file"},
        {"/Users/missing", data / "Users/missing"},
        {"/System/Volumes/Data/Library/file", data / "Library/file"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(access.localPath(path), expected);
}

TEST(FileAccess, SystemVolumeIsSplitOnlyWhileItsDataVolumeIsThere) {
    ScratchRoot root;
    auto plugIn = [&](const std::string& role) {
        const HostPath folder = root.outside().folder(role);
        // The anchor lets the property list be written by path, before the folder is watched. It
        // goes when the lambda returns, so the next call can use "/Staging/" for another folder.
        const auto staging = must(files::Anchor::create("/Staging/", folder));
        must(plist::write("/Staging/.volume.plist",
                          Dictionary{{"Role", role}, {"VolumeGroup", "One"}}));
        DLManager::shared()->watch(folder);
    };
    auto contentRootOf = [](const Path& folder) {
        return PVSystem_FileManager_DiskBased::appropriateDiskFileMangerForSystemRoot(folder)
            ->userContentRoot();
    };

    plugIn("System");
    EXPECT_EQ(contentRootOf("/Volumes/System"), "/Volumes/System/");
    plugIn("Data");
    // Both volumes name the group "One", and with the second one there the same question gets the
    // data volume as its answer.
    EXPECT_EQ(contentRootOf("/Volumes/System"), "/Volumes/Data/");
    // A folder inside the system volume remains its own content root, even while the pair is
    // complete.
    EXPECT_EQ(contentRootOf("/Volumes/System/Recovered Items"), "/Volumes/System/Recovered Items/");
    // The manager is shared by the whole process, so the volumes must not stay for the next test.
    DLManager::shared()->unplugAll();
}

} // namespace
} // namespace portavo::test
