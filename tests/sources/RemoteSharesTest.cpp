/*
 * Mounts shares of a Samba server that the tests run themselves, and checks after success, refusal
 * and failure alike what is left mounted. The first tests use NetworkShares directly, the later
 * ones the two kinds of share system that mount through a location, flags and a state. The fixture
 * puts "Hello.txt" in the served folder, so reading "hello" through a mount point proves that the
 * mount is real. Stopping and starting the server within a test plays a server that goes away and
 * returns.
 */
#include "engine/manager/PVManager.h"
#include "platform/disks/NetworkShares.h"
#include "platform/files/Files.h"
#include "sources/backups/PVBLExtensions.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/backups/PVSystem_Daemon_RemoteDiskShare.h"
#include "support/SambaServer.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <fstream>

namespace portavo::test {
namespace {

constexpr PVRemoteShareFlags smb = PVRemoteShareMountWithSMB;

class RemoteShares : public ::testing::Test {
protected:
    RemoteShares() {
        std::ofstream(server.shareFolder().bytes + "/Hello.txt") << "hello";
        // Shares that were mounted before the test are noted here, so that nothingLeftMounted()
        // does not blame the test for them.
        before = shareFileSystemsMounted();
    }
    // Clears up after a test that stopped at a failed assertion. This body runs before the members
    // are destroyed, so the server and the scratch root still exist while the mounts go. Forced,
    // as the server may have been stopped; a failure is ignored because there is nobody to tell.
    ~RemoteShares() override {
        for (const Path& mounted : NetworkShares::shared()->mountPoints())
            std::ignore = NetworkShares::shared()->unmount(mounted, Unmount::Forced);
    }

    Url withPassword() const {
        Url url = server.shareURL();
        url.user = SambaServer::user;
        url.password = SambaServer::password;
        return url;
    }
    std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare> deviceShare(PVRemoteShareFlags flags,
                                                                   Url url) const {
        // The right account is filled in just for a URL without a user, so a case can bring its
        // own wrong password and keep it.
        if (url.user.empty()) {
            url.user = SambaServer::user;
            url.password = SambaServer::password;
        }
        return PVSystem_Daemon_RemoteBLDiskShare::create(url, "Backups", flags, std::nullopt);
    }
    /// Nothing of the test's is mounted any more.
    bool nothingLeftMounted() const {
        // Looks at both the list that NetworkShares keeps and the file systems that are mounted,
        // so a mount missing from the one still shows in the other.
        return NetworkShares::shared()->mountPoints().empty() &&
               shareFileSystemsMounted() == before;
    }

    ScratchRoot root;
    SambaServer server;
    std::set<std::string> before;
};

TEST_F(RemoteShares, aShareMountedAtAFolderIsReadThereAndTellsItsServerUntilUnmounted) {
    auto shares = NetworkShares::shared();
    ASSERT_OK(files::createFolders("/Volumes/Share"));
    const Path mounted = must(shares->mountShare(withPassword(), "/Volumes/Share",
                                                 {SambaServer::user, SambaServer::password}));
    EXPECT_EQ(mounted, Path("/Volumes/Share/"));
    EXPECT_EQ(must(files::read("/Volumes/Share/Hello.txt")), "hello");
    // The password goes nowhere but into the mount's own file.
    const Url expected = server.shareURL();
    EXPECT_EQ(serverURLForNetworkMountPoint("/Volumes/Share/"), expected);
    // A path below the mount point gives the URL of the share itself, with nothing of the path
    // added.
    EXPECT_EQ(serverURLForNetworkMountPoint("/Volumes/Share/Folder/Inside"), expected);
    EXPECT_EQ(serverURLForNetworkMountPoint("/Volumes/Other"), std::nullopt);
    EXPECT_TRUE(shares->isMountPoint("/Volumes/Share"));

    ASSERT_OK(shares->unmount("/Volumes/Share"));
    EXPECT_FALSE(files::exists("/Volumes/Share/Hello.txt"));
    EXPECT_EQ(serverURLForNetworkMountPoint("/Volumes/Share/"), std::nullopt);
    EXPECT_TRUE(nothingLeftMounted());
}

TEST_F(RemoteShares, aMountThatCannotBeHadFailsAndLeavesNothingMounted) {
    auto shares = NetworkShares::shared();
    ASSERT_OK(files::createFolders("/Volumes/Share"));
    Url dfp = server.shareURL();
    dfp.scheme = "dfp";
    const auto refusedDFP = shares->mountShare(dfp, "/Volumes/Share", {});
    ASSERT_FALSE(refusedDFP);
    // Refused for its scheme: the server is still running, and the error is ENOTSUP, not one of
    // the connection.
    EXPECT_TRUE(refusedDFP.error().isPosix(ENOTSUP));

    // The wrong password has to be tried while the server runs. After the stop below, the right
    // one fails too, for want of a server.
    EXPECT_FALSE(
        shares->mountShare(server.shareURL(), "/Volumes/Share", {SambaServer::user, "wrong"}));
    server.stop();
    EXPECT_FALSE(shares->mountShare(server.shareURL(), "/Volumes/Share",
                                    {SambaServer::user, SambaServer::password}));
    EXPECT_TRUE(nothingLeftMounted());
}

TEST_F(RemoteShares, aDeviceShareMountsInAFolderOfItsOwnAndEndsMountedWhenItsSearchFindsNothing) {
    auto share = deviceShare(smb, server.shareURL());
    ASSERT_TRUE(share);
    // The name comes from the share's path in the URL, not from the title "Backups" given to
    // create().
    EXPECT_EQ(share->shareName(), "backups");
    // The password is the share's, not its location's.
    EXPECT_TRUE(share->location()->password.empty());

    ASSERT_TRUE(share->mount(true));
    ASSERT_TRUE(share->mountPoint());
    const Path mountPoint = *share->mountPoint();
    EXPECT_TRUE(mountPoint.isBelow(Path(PVUniqueSparseBundleMountPath) / Path(server.address())));
    EXPECT_EQ(mountPoint.withoutTrailingSlash().name(), "backups");
    EXPECT_EQ(must(files::read(mountPoint / Path("Hello.txt"))), "hello");
    // Nothing was found, and it does not show as connecting for ever.
    ASSERT_TRUE(eventually([&] { return share->state() == PVSystemState::Mounted; }));
    EXPECT_TRUE(share->availableAction());

    // A second mount of a share that holds backups is refused, and leaves its mount alone.
    const auto child = PVSystem_Daemon_BLSparseBundle::create(
        mountPoint / Path("Old.sparsebundle"), mountPoint, share->longTermIdentifier());
    // The registered child is what makes the next mount refuse. It has to be unregistered again
    // before the part below, which is about a share without children.
    share->registerBackloreSystem(child);
    EXPECT_FALSE(share->mount(true));
    EXPECT_EQ(share->mountPoint(), mountPoint);
    EXPECT_EQ(must(files::read(mountPoint / Path("Hello.txt"))), "hello");
    share->unRegisterBackloreSystem(child);

    // One without children counts as unmounted and mounts anew, at a new folder, clearing the
    // old one.
    share->unmount();
    EXPECT_EQ(share->state(), PVSystemState::NotMounted);
    EXPECT_TRUE(nothingLeftMounted());
    ASSERT_TRUE(share->mount(false));
    // The second mount gets a folder of its own, so a mount point remembered from before an
    // unmount is no longer valid. The first folder is removed.
    EXPECT_NE(share->mountPoint(), mountPoint);
    EXPECT_FALSE(files::exists(mountPoint));
    // Invalidating a mounted share also unmounts it; there is no unmount() before it here.
    share->invalidate();
    EXPECT_TRUE(nothingLeftMounted());
}

TEST_F(RemoteShares, sharesThatCannotBeMountedEndFailedWithNothingMountedOrMade) {
    const Url good = server.shareURL();
    Url dotHost = good;
    // Host and share path both become parts of the mount folder's path, so ".." in either could
    // lead out of the folder meant for mounts. In "/backups/../../../../etc" the first ".." undoes
    // "backups" and the other three climb further.
    dotHost.host = "..";
    Url climbing = good;
    climbing.path = Path("/backups/../../../../etc");
    Url wrongPassword = good;
    // With a user set, deviceShare() leaves the password as it is.
    wrongPassword.user = SambaServer::user;
    wrongPassword.password = "wrong";
    const struct {
        const char* name;
        PVRemoteShareFlags flags;
        Url url;
    } cases[] = {
        {"named after the account", smb | PVRemoteShareNamedAfterAccount, good},
        {"the platform's own protocol", PVRemoteShareMountWithDFP | PVRemoteShareSinglePassword,
         good},
        {"a host of dots", smb, dotHost},
        {"a share path that climbs", smb, climbing},
        {"a wrong password", smb, wrongPassword},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto share = deviceShare(each.flags, each.url);
        ASSERT_TRUE(share);
        EXPECT_FALSE(share->mount(true));
        EXPECT_EQ(share->state(), PVSystemState::MountFailed);
        EXPECT_TRUE(share->availableAction());
        EXPECT_TRUE(nothingLeftMounted());
    }
    // A climbing path that was followed would have left a folder at a place like these.
    EXPECT_FALSE(files::exists("/etc"));
    EXPECT_FALSE(files::exists("/Volumes/etc"));

    auto single = deviceShare(PVRemoteShareMountWithDFP | PVRemoteShareSinglePassword, good);
    EXPECT_FALSE(single->requiresUsername());
    EXPECT_FALSE(single->mountWithSMB());
}

TEST_F(RemoteShares, aServerThatGoesAwayEndsTheMountFailedAndItMountsAgainOnceBack) {
    auto share = deviceShare(smb, server.shareURL());
    // Opening a session while the server runs shows that the account is right, so the failures
    // after the stop are due to the server alone.
    const auto session = NetworkShares::shared()->openSession(withPassword());
    ASSERT_OK(session);
    EXPECT_EQ(session->user, SambaServer::user);
    server.stop();
    const auto unanswered = NetworkShares::shared()->openSession(withPassword());
    ASSERT_FALSE(unanswered);
    EXPECT_TRUE(unanswered.error().isPosix(EHOSTUNREACH));
    EXPECT_FALSE(share->mount(false));
    EXPECT_EQ(share->state(), PVSystemState::MountFailed);
    EXPECT_TRUE(nothingLeftMounted());
    // No session, so no folder was made for it.
    EXPECT_FALSE(files::exists(Path(PVUniqueSparseBundleMountPath) / Path(server.address())));

    // The same share object mounts again, with the URL it was made from, so the server has to come
    // back at its old address.
    server.start();
    EXPECT_TRUE(share->mount(false));
    EXPECT_EQ(share->state(), PVSystemState::Mounted);
    share->unmount();
    EXPECT_TRUE(nothingLeftMounted());
}

TEST_F(RemoteShares, aShareIsOnlyMadeForAnAddressWithASharePath) {
    Url bare = server.shareURL();
    // A path of "/" names no share on the server, and both kinds of system then return null
    // instead of an object that could not mount.
    bare.path = Path("/");
    EXPECT_FALSE(PVSystem_Daemon_RemoteBLDiskShare::create(bare, "Server", smb, std::nullopt));
    EXPECT_FALSE(PVSystem_Daemon_RemoteDiskShare::create(bare, "Server", 0));
}

TEST_F(RemoteShares, aTypedShareMountsBelowVolumesAndIsNamedAfterItsFolder) {
    // Made before the mount so that the plain name is taken, and the share has to move on to
    // "backups 1".
    ASSERT_OK(files::createFolders("/Volumes/backups"));
    auto share = PVSystem_Daemon_RemoteDiskShare::create(withPassword(), "Typed",
                                                         PVRemoteShareAddedByServerAddress);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->systemType(), PVSystemType::ManualMount);
    ASSERT_TRUE(share->mount(true));
    EXPECT_EQ(share->state(), PVSystemState::Mounted);
    // "/Volumes/backups" was taken by a folder.
    EXPECT_EQ(share->shareName(), "backups 1");
    EXPECT_EQ(must(files::read("/Volumes/backups 1/Hello.txt")), "hello");
    // Unmounted by its path through NetworkShares, not through the share object, which is enough
    // to leave nothing mounted.
    ASSERT_OK(NetworkShares::shared()->unmount("/Volumes/backups 1"));
    EXPECT_TRUE(nothingLeftMounted());
}

} // namespace
} // namespace portavo::test
