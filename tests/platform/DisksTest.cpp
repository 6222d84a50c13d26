/*
 * Plugs folders, image files, a block device and a locked fake into DLManager and checks where
 * they are mounted, what listeners hear and what is left behind. A watched path is a disk for as
 * long as it exists, and refresh() brings the list of disks in line with the paths. Images are
 * mounted by the kernel, so the tests also consult the mount table and the loop devices. The
 * manager is shared by the whole process, so the fixture unplugs everything after each test, and
 * the exit test runs in a child process.
 */
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/DLManager.h"
#include "platform/disks/DeviceMedium.h"
#include "platform/disks/ZASession.h"
#include "platform/files/File.h"
#include "platform/system/processes/Process.h"
#include "support/DiskImages.h"
#include "support/FakeMedium.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

namespace portavo::test {
namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

// Writes one line of text per disk and event, so that a single ElementsAre checks both order and
// number. A disk without a mount point reads "appeared (null)".
struct Recorder final : DLManagerListener {
    void disksAppeared(const DLDisks& disks) override { note("appeared", disks); }
    void disksChanged(const DLDisks& disks) override { note("changed", disks); }
    void disksDisappeared(const DLDisks& disks) override { note("disappeared", disks); }

    void note(std::string_view event, const DLDisks& disks) {
        for (const auto& disk : disks)
            events.with(
                [&](auto& all) { all.push_back(fmt::format("{} {}", event, disk->mountPoint())); });
    }
    Guarded<std::vector<std::string>> events;
};

// Kernel mounts are found below "/run/portavo/", although the tests name the same volumes by their
// "/Volumes/" paths.
bool hasVolumeMounted() {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.contains(" /run/portavo/"))
            return true;
    return false;
}

class Disks : public testing::Test {
protected:
    // Without this, the disks of one test would still be plugged into the shared manager in the
    // next. It runs while the scratch folder still exists.
    ~Disks() override { manager->unplugAll(); }

    HostPath outside(std::string_view name) const { return root.outside().path() / name; }

    HostPath folderWith(std::string_view name, std::string_view file, std::string_view contents) {
        const HostPath folder = root.outside().folder(name);
        std::ofstream((folder / file).bytes) << contents;
        return folder;
    }

    // The label "Stick" decides the mount point, "/Volumes/Stick/".
    HostPath image() {
        makeExt4Image(outside("disk.img"), folderWith("contents", "hello", "world"), "Stick");
        return outside("disk.img");
    }

    // Relies on a new disk being added at the end of the list. For a path that yields no disk,
    // back() would return an earlier one such as the root volume, so tests of rejected paths call
    // the manager directly.
    std::shared_ptr<DLDisk> watch(const HostPath& path) {
        manager->watch(path);
        return manager->disks().back();
    }

    ScratchRoot root;
    std::shared_ptr<DLManager> manager = DLManager::shared();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Disks, AFolderIsPluggedInWhileItsPathExists) {
    const HostPath folder = folderWith("Stick", "hello", "world");
    const auto first = watch(folder);
    // Added after the folder was plugged in, yet the listener hears of it: volumes already present
    // are announced to a newcomer, which explains the first two events expected below.
    manager->addListener(recorder);
    EXPECT_EQ(contentsOf("/Volumes/Stick/hello"), "world");
    EXPECT_EQ(manager->diskForPath("/Volumes/Stick/not/there"), first);
    // "Sticky" merely begins with the same letters. Paths are matched by whole components, so it
    // belongs to the root volume.
    EXPECT_EQ(manager->diskForPath("/Volumes/Sticky")->mountPoint(), Path("/"));

    fs::rename(folder.bytes, outside("away").bytes);
    ASSERT_TRUE(eventually([&] { return !first->isPresent(); }));
    manager->refresh();
    EXPECT_FALSE(files::exists("/Volumes/Stick"));

    fs::rename(outside("away").bytes, folder.bytes);
    manager->refresh();
    // Moved away and back, the same folder keeps its UUID, while a new folder at the same path
    // gets another one further down. The identity goes with the folder, not with its path.
    EXPECT_EQ(manager->disks().back()->volumeUUID(), first->volumeUUID());
    EXPECT_THAT(recorder->events.get(),
                ElementsAre("appeared /", "appeared /Volumes/Stick/", "disappeared /Volumes/Stick/",
                            "appeared /Volumes/Stick/"));

    fs::rename(folder.bytes, outside("away").bytes);
    fs::create_directory(folder.bytes);
    manager->refresh();
    EXPECT_NE(manager->disks().back()->volumeUUID(), first->volumeUUID());
}

TEST_F(Disks, ADescriptionCannotPutAVolumeOverAnythingElse) {
    const auto named = [](std::string name) {
        return must(plist::serialize(Dictionary{{"Name", std::move(name)}}));
    };
    putFile("/Volumes/Taken/file");
    // The disks stay plugged in from case to case, so names pile up: ".." takes "Untitled" and the
    // empty name after it gets "Untitled 1". "Taken" is avoided because a plain folder has that
    // path. In "../Users" the dots go and the slash becomes a colon, which keeps the volume
    // directly below "/Volumes/". The unreadable description falls back on the folder's name,
    // "folder4" for the fifth case counted from zero.
    const std::pair<std::string, std::string> cases[] = {
        {named("../Users"), "/Volumes/:Users/"},
        {named(".."), "/Volumes/Untitled/"},
        {named(""), "/Volumes/Untitled 1/"},
        {named("Taken"), "/Volumes/Taken 1/"},
        {"<plist><dict><key>Name", "/Volumes/folder4/"},
    };
    int number = 0;
    for (const auto& [description, mountPoint] : cases) {
        const auto name = fmt::format("folder{}", number++);
        EXPECT_EQ(watch(folderWith(name, volumeDescriptionName, description))->mountPoint(),
                  Path(mountPoint));
    }

    const HostPath secret = folderWith("host", "secret", named("Secret")) / "secret";
    const HostPath linking = root.outside().folder("Linking");
    // The description is a link to a file elsewhere that names the volume "Secret". It isn't
    // followed, so the folder's own name is used.
    fs::create_symlink(secret.bytes, (linking / volumeDescriptionName).bytes);
    EXPECT_EQ(watch(linking)->volumeName(), "Linking");
}

TEST_F(Disks, OnlyNamedVolumesWithAFileSystemAreListed) {
    const HostPath junk = folderWith("files", "junk.img", std::string(1 << 20, 'x')) / "junk.img";
    for (const HostPath& path : {junk, HostPath("/dev/null"), outside("missing"), root.hostPath()})
        manager->watch(path);

    // The one disk left is the root volume.
    ASSERT_EQ(manager->disks().size(), 1u);
    EXPECT_TRUE(manager->diskForPath("/")->volumeUUID());
    EXPECT_FALSE(hasVolumeMounted());
}

TEST_F(Disks, AnImageIsMountedHarmlesslyAndLetGoWhenItIsTakenAway) {
    const HostPath path = image();
    const auto disk = watch(path);
    EXPECT_EQ(contentsOf("/Volumes/Stick/hello"), "world");
    EXPECT_GT(disk->freeSpace(), 0u);
    // The bound is 32 MiB, 33,554,432 bytes, to tell the image's own size from that of the file
    // system it is stored on.
    EXPECT_LT(disk->totalSpace(), 32u << 20);

    struct statvfs mount{};
    ASSERT_EQ(::statvfs(must(files::hostPath("/Volumes/Stick/")).bytes.c_str(), &mount), 0);
    // The mask leaves out all other flags. With both of these set, set-user-ID bits and device
    // nodes in the image have no effect.
    EXPECT_EQ(mount.f_flag & (ST_NOSUID | ST_NODEV), unsigned(ST_NOSUID | ST_NODEV));

    // Deleting the file doesn't end the mount, because the kernel keeps the image open. It is
    // refresh() that notices the missing path.
    fs::remove(path.bytes);
    manager->refresh();
    EXPECT_FALSE(hasVolumeMounted());
    EXPECT_TRUE(eventually([&] { return !isOnLoopDevice(path); }));
}

TEST_F(Disks, AMountThatAKilledDaemonLeftIsNotPiledUpon) {
    const HostPath path = image();
    // Opened behind the manager's back and kept until the test ends. Had the manager laid a second
    // mount over this one, a single eject would leave the other in the mount table.
    const auto leftBehind = must(DeviceMedium::open(path));
    ASSERT_OK(manager->eject(watch(path)));
    EXPECT_FALSE(hasVolumeMounted());
}

TEST_F(Disks, ABlockDeviceIsMounted) {
    std::string device;
    must(Process::run({.program = HostPath("/sbin/losetup"),
                       .arguments = {"--find", "--show", image().bytes},
                       .onOutput = [&](std::string_view bytes) { device += bytes; }}));
    device = text::trimmed(device);
    // The test attached this device itself, so it detaches it too, even when an assertion ends the
    // test early.
    const ScopeGuard detach([&] {
        std::ignore =
            Process::run({.program = HostPath("/sbin/losetup"), .arguments = {"--detach", device}});
    });

    const auto disk = watch(HostPath(device));
    EXPECT_EQ(contentsOf("/Volumes/Stick/hello"), "world");
    EXPECT_OK(manager->eject(disk));
    // The device node still exists after the eject, and a refresh must not mount it again.
    manager->refresh();
    EXPECT_FALSE(hasVolumeMounted());
}

TEST_F(Disks, ARefusedUnmountLeavesTheVolumeUsable) {
    const auto disk = watch(image());
    // The open file keeps the volume busy. It stays open to the end of the test, so the forced
    // unmount below succeeds in spite of it.
    const auto open = must(files::File::openForReading("/Volumes/Stick/hello"));
    EXPECT_TRUE(manager->unmount(disk).error().isPosix(EBUSY));
    EXPECT_EQ(contentsOf("/Volumes/Stick/hello"), "world");
    EXPECT_FALSE(manager->unmount(manager->diskForPath("/")));

    const ZASession session;
    const Event unmounted;
    // A session accepts the mount point itself but no path below it, unlike the manager's
    // diskForPath().
    EXPECT_FALSE(session.diskFromVolumePath("/Volumes/Stick/hello"));
    session.unmount(session.diskFromVolumePath("/Volumes/Stick"), Unmount::Forced,
                    [=](const Result<void>& outcome) {
                        EXPECT_OK(outcome);
                        unmounted.set();
                    });
    unmounted.wait();
    EXPECT_FALSE(disk->mountPoint());
    EXPECT_FALSE(hasVolumeMounted());

    // The unmounted disk is still plugged in, so it can be mounted again without being watched
    // anew.
    EXPECT_OK(manager->mount(disk));
    EXPECT_EQ(contentsOf("/Volumes/Stick/hello"), "world");
}

TEST_F(Disks, ALockedVolumeIsNamedButNotMountedUntilItsPasswordIsGiven) {
    const auto disk = manager->plugIn(std::make_unique<FakeMedium>(
        folderWith("safe", "hello", "world"), DiskFacts{.name = "Safe"}, "sesame"));
    EXPECT_FALSE(manager->mount(disk));
    EXPECT_FALSE(manager->unlock(disk, "wrong"));
    EXPECT_TRUE(disk->isLocked() && !disk->mountPoint());

    manager->addListener(recorder);
    EXPECT_OK(manager->unlock(disk, "sesame"));
    // Unlocking is heard as two changes, the first while there is no mount point yet and the
    // second once the volume is mounted.
    EXPECT_THAT(recorder->events.get(), ElementsAre("appeared /", "appeared (null)",
                                                    "changed (null)", "changed /Volumes/Safe/"));
}

TEST(DisksDeathTest, ExitingUnmounts) {
    const auto mountAndExit = [] {
        auto root = std::make_shared<std::optional<ScratchRoot>>(std::in_place);
        // Registered first, so it runs after the manager's handler.
        atProcessExit([root] {
            // Looked up before the scratch folder is removed. The folder has to be removed by
            // hand, as _Exit runs no destructors.
            const bool isMounted = hasVolumeMounted();
            root->reset();
            std::_Exit(isMounted ? 1 : 0);
        });
        const TemporaryFolder& folder = (*root)->outside();
        makeExt4Image(folder.path() / "disk.img", folder.folder("empty"), "Stick");
        DLManager::shared()->watch(folder.path() / "disk.img");
        // Exit code 2 keeps the test from passing when nothing was ever mounted. The 3 below is
        // replaced by the handler's 0 or 1, so seeing 3 would mean that the handler had not run.
        if (!hasVolumeMounted())
            std::_Exit(2);
        exitProcess(3);
    };
    EXPECT_EXIT(mountAndExit(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace portavo::test
