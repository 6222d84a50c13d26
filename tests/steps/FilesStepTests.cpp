#include "steps/StepRun.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineCopier.h"
#include "copy/PVSandboxTools.h"
#include "copy/network/PVCopyEngineNetworkCopier.h"
#include "paths/PVPathGrouping.h"
#include "paths/PVPaths.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Anchor.h"
#include "steps/PVMigrateFiles.h"
#include "support/LoopbackStreams.h"

#include <sys/mount.h>

namespace portavo::test {
namespace {

using namespace ::testing;

class FilesStep : public StepRun {
protected:
    std::shared_ptr<PVMigrationRequest> withGroupings(std::vector<PVPathGrouping> groupings) {
        auto request = newRequest();
        request->setFileGroupingPaths(std::move(groupings));
        return request;
    }
};

TEST_F(FilesStep, StagesTheChosenGroupings) {
    const Completion outcome = run(*withGroupings({PVPathGrouping::Applications}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(messageTexts(outcome.messages), IsEmpty());
    EXPECT_EQ(contentsOf(staged() / "Applications/Sketchpad.app/Contents/DralOS/Sketchpad"),
              "Sketchpad 3.2\n");
    EXPECT_FALSE(files::isPresent(staged() / "Projects"));
}

// The target has an older Ledger under another name. The newer one is staged in its place, and
// both must end up under the source's name, or the restart puts the old version there.
TEST_F(FilesStep, RenamesTheStagedBundleAsWellAsTheTargetsOwn) {
    must(SampleComputers::newBuilder().addApplication("Old Ledger", "org.example.Ledger", "1.2"));

    const Completion outcome = run(*withGroupings({PVPathGrouping::Applications}));

    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_EQ(contentsOf("/Applications/Ledger.app/Contents/DralOS/Old Ledger"),
              "Old Ledger 1.2\n");
    EXPECT_FALSE(files::isPresent("/Applications/Old Ledger.app"));
    EXPECT_FALSE(files::isPresent(staged() / "Applications/Old Ledger.app"));
    EXPECT_EQ(contentsOf(staged() / "Applications/Ledger.app/Contents/DralOS/Ledger"),
              "Ledger 1.8.4\n");
}

TEST_F(FilesStep, RemovesDesktopPicturesThatTheSystemHas) {
    putFile("/System/Library/Desktop Pictures/Dunes.image", "dunes");
    putFile("/Library/Desktop Pictures/Dunes copy.image", "dunes");
    putFile("/Library/Desktop Pictures/Own/Garden.image", "garden");

    run(*withGroupings({PVPathGrouping::OtherFiles}));

    EXPECT_FALSE(files::isPresent("/Library/Desktop Pictures/Dunes copy.image"));
    EXPECT_EQ(contentsOf("/Library/Desktop Pictures/Own/Garden.image"), "garden");
    EXPECT_EQ(contentsOf("/System/Library/Desktop Pictures/Dunes.image"), "dunes");
}

// The engine may prepare a step twice, and a suspension between the two has cancelled the copy
// engine, which takes no copiers while it is so.
TEST_F(FilesStep, PreparesTheSameCopiesAgainAfterASuspension) {
    hold(*withGroupings({PVPathGrouping::Applications}));
    const auto step = PVMigrateFiles::create(manager().engine());
    ASSERT_OK(step->prepare());
    const std::size_t copiers = step->fileCopyEngine()->numberOfCopiers();
    const std::uint64_t size = step->totalSize;
    ASSERT_GT(copiers, 0u);
    ASSERT_GT(size, 0u);

    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "again");
        if (suspended)
            step->fileCopyEngine()->cancel();
        ASSERT_OK(step->prepare());
        EXPECT_EQ(step->fileCopyEngine()->numberOfCopiers(), copiers);
        EXPECT_EQ(step->totalSize, size);
        EXPECT_EQ(step->fileCopyEngine()->copySize(), size);
        EXPECT_EQ(step->fileCopyEngine()->state(), PVCopyEngineState::Idle);
    }
}

// The sizes come from a classification that may be cancelled. The wait for them ends then, and
// the grouping is not taken as empty.
TEST_F(FilesStep, StopsWaitingAndFailsToPrepareWhenTheClassificationIsCancelled) {
    hold(*withGroupings({PVPathGrouping::Applications}));
    manager().pathSystem()->cancelClassification();
    const auto step = PVMigrateFiles::create(manager().engine());

    EXPECT_FALSE(step->prepare());
    EXPECT_EQ(step->fileCopyEngine()->numberOfCopiers(), 0u);
}

// Kernel extensions that arrive have the cache rebuilt; preferences do not.
TEST_F(FilesStep, HasTheDriverCacheRebuiltOnlyWhenExtensionsArrive) {
    using enum PVPathGrouping;
    for (const bool withExtension : {false, true}) {
        SCOPED_TRACE(withExtension ? "with an extension" : "without");
        if (withExtension)
            putFile(SampleComputers::oldRoot() / "Library/Extensions/Tablet.driver/Contents/Tablet",
                    "driver");
        hold(*withGroupings({OtherFiles, Applications, Settings, ServerData, Printers}));
        const auto step = PVMigrateFiles::create(manager().engine());
        ASSERT_OK(step->prepare());
        EXPECT_EQ(step->driverCacheNeedsUpdate(), withExtension);
        manager().engine()->acknowledgeCompletedRequest();
        ASSERT_TRUE(eventually([] { return !PVManager::currentRequest(); }));
        manager().waitForRequestQueue();
    }
}

// A copy that fails half-way must not leave a partial bundle for the restart to put in place of
// the target's working one.
TEST_F(FilesStep, TakesIncompleteBundlesOfAFailedCopierOutOfStaging) {
    putFile("/Source/Applications/Paint.app/Contents/DralOS/Paint", "Paint 2\n");
    putFile("/Source/Applications/Paint.app/Contents/Resources/Brushes", "many brushes");
    putFile("/Source/Applications/Ruler.app/Contents/DralOS/Ruler", "Ruler 1\n");
    // Known for a bundle by its information file, which the failed copy did not bring.
    putFile("/Source/Applications/Viewer.kit/Contents/Info.plist", "<plist><dict/></plist>");
    putFile("/Source/Applications/Viewer.kit/Contents/DralOS/Viewer", "Viewer 3\n");
    const Path staged = Path("/") / PVSandboxTools::sandboxPath();
    putFile(staged / "Source/Applications/Paint.app/Contents/DralOS/Paint", "Paint 2\n");
    putFile(staged / "Source/Applications/Ruler.app/Contents/DralOS/Ruler", "Ruler 1\n");
    putFile(staged / "Source/Applications/Viewer.kit/Contents/DralOS/Viewer", "Viewer 3\n");
    putFile(staged / "Source/Applications/ReadMe.txt", "read me");

    const auto step = PVMigrateFiles::create({});
    const auto engine = std::make_shared<PVCopyEngine>();
    engine->setUseSandbox(true);
    PVCopyEngineCopier copier(engine);
    copier.setRelativeSourcePath("/Source/Applications/");
    copier.setRelativeDestinationPath("/Source/Applications/");
    step->copierFailed(copier, Error(posixErrorDomain, ENOSPC, "No space left on device"));

    EXPECT_FALSE(files::isPresent(staged / "Source/Applications/Paint.app"));
    EXPECT_FALSE(files::isPresent(staged / "Source/Applications/Viewer.kit"));
    EXPECT_TRUE(files::isPresent(staged / "Source/Applications/Ruler.app/Contents/DralOS/Ruler"));
    EXPECT_TRUE(files::isPresent(staged / "Source/Applications/ReadMe.txt"));
    ASSERT_EQ(step->warnings().size(), 1u);
    EXPECT_EQ(step->warnings()[0].message(),
              localized("FILES_MIGRATE_FAILED_GENERIC", "/Source/Applications/"));
}

// From another computer nothing of the source can be measured here, so each staged bundle is
// judged by what the copy brought of it: one that came whole stays, whether a single file of
// another failed or the disk filled up on the way, and with the older form of copy too.
TEST_F(FilesStep, KeepsTheBundlesThatAFailedCopyFromTheNetworkBroughtWhole) {
    const Path source = SampleComputers::oldRoot() / "Apps";
    // Too large to be written beside the copy as small files are, so it is on the disk before
    // Beta's file fills it.
    const std::string alpha(100 << 10, 'a');
    putFile(source / "Alpha.app/Contents/DralOS/Alpha", alpha);
    putFile(source / "Beta.app/Contents/DralOS/Beta", std::string(1 << 20, 'b'));
    putFile(source / "Beta.app/Contents/Info", "Beta 2\n");
    putFile(source / "Gamma.app/Contents/DralOS/Gamma", "Gamma 3\n");
    // As for a network source, the source's path here is the cache of what was fetched of it,
    // which holds nothing of the bundles.
    const Path cache = "/Library/Caches/Old Computer/";
    must(files::createFolders(cache / "Apps/"));
    const Path staged = Path("/") / PVSandboxTools::sandboxPath() / "Apps/";
    must(files::createFolders(staged));
    const HostPath stagedOnHost = must(files::hostPath(staged));
    const auto handler =
        std::make_shared<PVNSourceActionHandler>(SampleComputers::oldRoot(), 4, nullptr);

    struct Case {
        std::uint64_t protocolVersion;
        bool diskFills;
    };
    for (const Case row : {Case{4, false}, Case{4, true}, Case{2, true}}) {
        SCOPED_TRACE(fmt::format("version {}, {}", row.protocolVersion,
                                 row.diskFills ? "the disk fills" : "a file fails"));
        ::umount2(stagedOnHost.bytes.c_str(), MNT_DETACH);
        must(files::removeIfPresent(staged));
        must(files::createFolders(staged));
        if (row.diskFills) {
            // Room for Alpha, not for Beta's large file.
            ASSERT_EQ(::mount("none", stagedOnHost.bytes.c_str(), "tmpfs", 0, "size=256k"), 0);
        } else {
            // A folder that an earlier copy left where Beta now has a file.
            putFile(staged / "Beta.app/Contents/Info/Old");
        }
        const auto step = PVMigrateFiles::create(manager().engine());
        const auto copyEngine =
            std::make_shared<PVCopyEngine>(computers->oldSystem(), computers->newSystem());
        copyEngine->setSourceSystemPath(cache);
        copyEngine->setUseSandbox(true);
        copyEngine->setDelegate(step);
        const auto copier = std::make_shared<PVCopyEngineNetworkCopier>(
            LoopbackProxy::create(handler, row.protocolVersion), false);
        copier->setRelativeSourcePath("/Apps/");
        copier->setRelativeDestinationPath("/Apps/");
        copier->setRepeatCopyIfCompleted(true);

        EXPECT_FALSE(copyEngine->runWithCopier(copier));

        EXPECT_TRUE(contentsOf(staged / "Alpha.app/Contents/DralOS/Alpha") == alpha)
            << "Alpha is not whole";
        EXPECT_FALSE(files::isPresent(staged / "Beta.app"));
        if (row.diskFills)
            EXPECT_FALSE(files::isPresent(staged / "Gamma.app"));
        else
            EXPECT_EQ(contentsOf(staged / "Gamma.app/Contents/DralOS/Gamma"), "Gamma 3\n");
        EXPECT_THAT(step->warnings(), SizeIs(1));
    }
    ::umount2(stagedOnHost.bytes.c_str(), MNT_DETACH);
}

} // namespace
} // namespace portavo::test
