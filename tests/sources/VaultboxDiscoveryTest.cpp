/*
 * Follows network backup devices from their advertisement to their removal. Most tests play the
 * browser's part by calling the discovery plugin directly, then look into the scanner's list to
 * see which systems are there. The systems form a chain, device, share, disk image and dated
 * backup, and the tests check which links go together and which stay when one backup is the chosen
 * source. One test mounts a share from a real Samba server, and the last runs the browser itself
 * against an advertised device.
 */
#include "networking/PVNVaultboxBrowser.h"
#include "platform/disks/NetworkShares.h"
#include "sources/ScannerRecorder.h"
#include "sources/backups/PVNVaultbox_DiscoveryPlugin.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/backups/PVSystem_Daemon_Vaultbox.h"
#include "support/AdvertisedDevice.h"
#include "support/SambaServer.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"
#include "support/Testing.h"

#include <thread>

namespace portavo::test {
namespace {

constexpr std::uint64_t smb = PVRemoteShareMountWithSMB;

/// A dated backup inside a disk image, as the image would make it.
class BackupInImage final : public PVSystem_Daemon_BackloreBased {
public:
    static std::shared_ptr<BackupInImage> create(const Url& image, Path mountPoint) {
        std::shared_ptr<BackupInImage> backup(new BackupInImage(std::move(mountPoint)));
        backup->setLocation(Url::fromPath("/Volumes/.image/Backups/Latest/Disk/"));
        // This address ties the backup to its image; its own location lies in the mounted image
        // and does not name the image file. The lost-source record finds the image, and from there
        // the share and the device, as the backup's parents.
        backup->setRemoteDiskID(image);
        return backup;
    }
    bool isLatestBackup() const override { return false; }

private:
    using PVSystem_Daemon_BackloreBased::PVSystem_Daemon_BackloreBased;
};

// The helpers build the chain from the top: device(), then share() on it, then image() on the
// share. The members below are initialised before the constructor body runs, so the plugin exists
// when it is registered.
class VaultboxDiscovery : public ::testing::Test {
protected:
    VaultboxDiscovery() {
        registerForThisTest(plugin);
        heard->take();
    }

    std::shared_ptr<PVSystem_Daemon_Vaultbox> device(const std::string& host,
                                                     const std::string& name) {
        auto made = plugin->vaultboxAppeared(host, name, std::nullopt);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. On failure the
        // caller gets a null pointer.
        EXPECT_TRUE(made);
        return made;
    }
    static Url shareURL(const std::string& host, const std::string& share) {
        return Url{.scheme = "smb", .host = host, .path = Path("/") / Path(share)};
    }
    std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>
    share(const std::shared_ptr<PVSystem_Daemon_Vaultbox>& owner, const std::string& host,
          const std::string& name) {
        // The plugin returns nothing here, so the share is looked up in the scanner by its
        // address. The result is null if the plugin did not list it or if another kind of system
        // has that address.
        plugin->remoteDiskAppeared(owner, shareURL(host, name), name, smb);
        return std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
            scanner().findSystemByURL(shareURL(host, name)));
    }
    /// A disk image on the share, listed and registered as the image search would.
    std::shared_ptr<PVSystem_Daemon_BLSparseBundle>
    image(const std::shared_ptr<PVSystem_Daemon_RemoteBLDiskShare>& holder,
          const std::string& name) {
        // The folder is named after the host alone, so images on two shares of one host land side
        // by side, and their names have to differ.
        const Path volume = Path("/Volumes/.migration-backlore/") / holder->location()->host;
        auto made = PVSystem_Daemon_BLSparseBundle::create(volume / name, volume,
                                                           holder->longTermIdentifier());
        // The image is tied to its share in three ways: by the share's identifier given to
        // create(), by the share's address set here, and by the registration with the share below.
        // The first two point upwards, the last lets the share know its image.
        made->setRemoteDiskID(holder->location());
        made->setGeneratedByScannerPlugin(plugin);
        scanner().addNewSystem(made);
        holder->registerBackloreSystem(made);
        return made;
    }
    // Compares the object itself, so a different system listed under the same identifier does not
    // count. The system must have a primary identifier.
    static bool isListed(const std::shared_ptr<PVSystem_Daemon>& system) {
        return scanner().findSystemByIdentifier(*system->primaryIdentifier()) == system;
    }

    ScratchRoot root;
    std::shared_ptr<PVNVaultbox_DiscoveryPlugin> plugin =
        std::make_shared<PVNVaultbox_DiscoveryPlugin>();
    std::shared_ptr<ScannerRecorder> heard = ScannerRecorder::listening();
};

// Goes through the life of one device: it appears, gets shares and a new model, and leaves with
// its shares.
TEST_F(VaultboxDiscovery, aDeviceIsListedWithItsSharesInTheOrderOfTheirPaths) {
    const Url url = PVSystem_Daemon_Vaultbox::vaultboxURLForHostname("nas.local.");
    EXPECT_EQ(url, PVSystem_Daemon_Vaultbox::vaultboxURLForHostname("nas.local."));
    EXPECT_EQ(url.host, "nas.local.");
    EXPECT_EQ(url.path, Path("/"));

    auto nas = plugin->vaultboxAppeared("nas.local.", "Anna's Backups", "Vaultbox3,1");
    ASSERT_TRUE(nas);
    EXPECT_EQ(scanner().findSystemByIdentifier(url), nas);
    EXPECT_EQ(nas->systemName(), "Anna's Backups");
    EXPECT_EQ(nas->modelID(), "Vaultbox3,1");
    EXPECT_FALSE(nas->selectableSystem());
    EXPECT_TRUE(nas->childSystems().empty());
    EXPECT_EQ(nas->prettyPrintChildren(), "");

    // Zeta is reported before Alpha, so the order expected below can't be the order of arrival.
    const auto second = share(nas, "10.0.0.2", "Zeta");
    const auto first = share(nas, "10.0.0.2", "Alpha");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(nas->childSystems(), (PVSystem_Daemon::Systems{first, second}));
    EXPECT_EQ(first->parentLongTermIdentifier(), nas->longTermIdentifier());
    EXPECT_EQ(first->generatedByScannerPlugin(), plugin);
    EXPECT_TRUE(nas->description().ends_with(fmt::format(
        "\t#1:\t{}\n\t#2:\t{}\n", first->terseDescription(), second->terseDescription())));

    // A share without a path is none.
    plugin->remoteDiskAppeared(nas, Url{.scheme = "smb", .host = "10.0.0.2"}, "Bare", smb);
    EXPECT_EQ(nas->childSystems().size(), 2u);

    plugin->modelIDFound("nas.local.", "Vaultbox4,1");
    EXPECT_EQ(nas->modelID(), "Vaultbox4,1");
    // No device has this host. Nothing is checked afterwards: the call just has to cope with it.
    plugin->modelIDFound("elsewhere.local.", "Vaultbox4,1");

    // A share's name does not remove anything; the device's name removes it with its shares.
    plugin->vaultboxDisappeared("Alpha");
    EXPECT_TRUE(isListed(first));
    plugin->vaultboxDisappeared("Anna's Backups");
    EXPECT_FALSE(isListed(nas));
    EXPECT_FALSE(isListed(first));
    EXPECT_FALSE(isListed(second));
}

// The news of a lost image climbs from the image to its share and on to the device, and the three
// leave together. The second device is there to show that the removal stays within one chain.
TEST_F(VaultboxDiscovery, aBackupWhoseShareWentAwayTakesTheShareDeviceWithIt) {
    auto nas = device("nas.local.", "NAS");
    auto other = device("other.local.", "Other");
    // The browser names a share after its device.
    plugin->remoteDiskAppeared(nas, shareURL("10.0.0.3", "backups"), "NAS", smb);
    // Found by address, because the share has the same name as its device.
    auto held = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
        scanner().findSystemByURL(shareURL("10.0.0.3", "backups")));
    ASSERT_TRUE(held);
    auto onShare = image(held, "Old.sparsebundle");

    // An address that belongs to no listed image must change nothing.
    plugin->remoteBackloreBasedSystemDisappeared(Url::fromPath("/Volumes/Elsewhere.sparsebundle"));
    EXPECT_TRUE(isListed(nas));
    plugin->remoteBackloreBasedSystemDisappeared(*onShare->location());
    for (const auto& gone : std::vector<std::shared_ptr<PVSystem_Daemon>>{nas, held, onShare})
        EXPECT_FALSE(isListed(gone)) << gone->terseDescription();
    EXPECT_TRUE(isListed(other));
}

// Two devices with two shares each and one image per share make ten systems. Three form the chain
// of the chosen backup and stay; the other seven go, including the second share of the device that
// is kept.
TEST_F(VaultboxDiscovery, theFinalizedBackupKeepsItsChainAndEverythingElseIsLetGo) {
    auto one = device("one.local.", "One");
    auto two = device("two.local.", "Two");
    auto shareOneA = share(one, "10.0.1.1", "A");
    auto shareOneB = share(one, "10.0.1.1", "B");
    auto shareTwoA = share(two, "10.0.2.1", "A");
    auto shareTwoB = share(two, "10.0.2.1", "B");
    auto imageOneA = image(shareOneA, "OneA.sparsebundle");
    auto imageOneB = image(shareOneB, "OneB.sparsebundle");
    auto imageTwoA = image(shareTwoA, "TwoA.sparsebundle");
    auto imageTwoB = image(shareTwoB, "TwoB.sparsebundle");

    auto source = BackupInImage::create(*imageOneA->location(), "/Volumes/.image/");
    // Recorded first because the clean-up below takes no argument: what it has to keep is known
    // from the scanner's record. The first argument is false, so this stores the source without
    // reporting it as lost.
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(false, source, false);
    const PVLostSourceRecord record = scanner().lastKnownFinalSelectedSourceDiskDetails();
    EXPECT_FALSE(record.isLatestBackup);
    // The backup was given only the image's address, so the identifiers of share and device had to
    // be found by walking up from the image.
    EXPECT_EQ(record.parentInfo.longTermID, imageOneA->longTermIdentifier());
    EXPECT_EQ(record.parentInfo.grandParentLongTermID, shareOneA->longTermIdentifier());
    EXPECT_EQ(record.parentInfo.greatGrandParentLongTermID, one->longTermIdentifier());

    plugin->unmountEverythingThatIsNotTheFinalizedSource();
    for (const auto& kept :
         std::vector<std::shared_ptr<PVSystem_Daemon>>{one, shareOneA, imageOneA})
        EXPECT_TRUE(isListed(kept)) << kept->terseDescription();
    for (const auto& gone : std::vector<std::shared_ptr<PVSystem_Daemon>>{
             two, shareTwoA, shareTwoB, imageTwoA, imageTwoB, shareOneB, imageOneB})
        EXPECT_FALSE(isListed(gone)) << gone->terseDescription();
}

TEST_F(VaultboxDiscovery, whileASourceIsLostOnlyItsDeviceAndShareAreMadeAndTheShareIsMounted) {
    auto one = device("one.local.", "One");
    auto kept = share(one, "10.0.1.1", "A");
    // The this-> is needed: the new variable's name is already in scope in its own initialiser and
    // hides the member function.
    auto image = this->image(kept, "OneA.sparsebundle");
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(
        false, BackupInImage::create(*image->location(), "/Volumes/.image/"), false);
    // The device leaves before the loss is declared, so that its return below has to create it
    // anew.
    plugin->vaultboxDisappeared("One");
    // True with no source marks the loss and leaves the source recorded above in place, as the
    // checks below depend on it to tell device One and share A from others.
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
    ASSERT_TRUE(scanner().isSourceLost());

    EXPECT_FALSE(plugin->vaultboxAppeared("other.local.", "Other", std::nullopt));
    auto back = plugin->vaultboxAppeared("one.local.", "One", std::nullopt);
    ASSERT_TRUE(back);
    // The device is the right one but the share is not, so nothing is listed for it.
    plugin->remoteDiskAppeared(back, shareURL("10.0.1.1", "B"), "B", smb);
    EXPECT_FALSE(scanner().findSystemByURL(shareURL("10.0.1.1", "B")));
    plugin->remoteDiskAppeared(back, shareURL("10.0.1.1", "A"), "A", smb);
    auto share = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
        scanner().findSystemByURL(shareURL("10.0.1.1", "A")));
    ASSERT_TRUE(share);
    // Mounted without waiting for a person: nobody serves it here, so the mount fails.
    EXPECT_TRUE(eventually([&] { return share->state() == PVSystemState::MountFailed; }, 40s))
        << static_cast<int>(share->state());
}

/// A backup that lies directly on a mounted share, as a backup volume would.
class BackupOnShare final : public PVSystem_Daemon_BackloreBased {
public:
    // Unlike BackupInImage this sets no remote disk address, so the share has to be recognised
    // from the mount point and the location beneath it.
    static std::shared_ptr<BackupOnShare> create(const Path& mountPoint) {
        std::shared_ptr<BackupOnShare> backup(new BackupOnShare(mountPoint));
        backup->setLocation(Url::fromPath(mountPoint / Path("Backlore/Old Computer/Disk/")));
        return backup;
    }

private:
    using PVSystem_Daemon_BackloreBased::PVSystem_Daemon_BackloreBased;
};

// Needs a share that is really mounted, since it follows the state from Mounted to NotMounted. The
// second share is listed but never mounted.
TEST_F(VaultboxDiscovery, sharesUnmountWithTheirImagesExceptTheOneThatHoldsTheSource) {
    SambaServer server;
    auto nas = device("nas.local.", "NAS");
    Url url = server.shareURL();
    plugin->remoteDiskAppeared(nas, url, "backups", smb);
    auto held = std::dynamic_pointer_cast<PVSystem_Daemon_RemoteBLDiskShare>(
        scanner().findSystemByURL(url));
    auto other = share(nas, "10.0.9.9", "Other");
    ASSERT_TRUE(held && other);
    held->mountWithCredentials(SambaServer::password);
    // Mounting goes on after the call returns, so the state is polled. The mount point is read
    // only after that, as it is dereferenced without a check.
    ASSERT_TRUE(eventually([&] { return held->state() == PVSystemState::Mounted; }));
    const Path mountPoint = *held->mountPoint();

    // A source directly on the share keeps the share and its device, and lets the rest go.
    auto source = BackupOnShare::create(mountPoint);
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(false, source, false);
    plugin->unmountEverythingThatIsNotTheFinalizedSource();
    EXPECT_TRUE(isListed(nas));
    EXPECT_TRUE(isListed(held));
    EXPECT_FALSE(isListed(other));
    EXPECT_EQ(held->state(), PVSystemState::Mounted);

    // The share that holds the system stays mounted; without one to keep, every share goes, with
    // the images on it, and the list's queue is never waited for from inside.
    auto onShare = image(held, "OnShare.sparsebundle");
    plugin->unmountRemoteBLSharesExcluding(source);
    EXPECT_EQ(held->state(), PVSystemState::Mounted);
    std::atomic<bool> done = false;
    // Runs on its own thread so that this one can watch the flag for up to 30 seconds; a clean-up
    // that waits for itself then shows up as a failed expectation. The flag is atomic because two
    // threads use it.
    std::thread cleanup([&] {
        plugin->performFinalCleanup();
        done = true;
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }, 30s));
    // Joined before the test ends, because the thread refers to its locals, and destroying a
    // std::thread that was not joined ends the program.
    cleanup.join();
    EXPECT_EQ(held->state(), PVSystemState::NotMounted);
    EXPECT_FALSE(isListed(onShare));
    EXPECT_TRUE(NetworkShares::shared()->mountPoints().empty());
}

// Runs without the fixture: the browser reports to plain callbacks, which write one line of text
// for each event. The test then waits for the expected lines.
TEST(PVNVaultboxBrowser, aDeviceIsFoundWithItsSharesAndGoesWithItsAdvertisement) {
    AdvertisedDevice device(7);
    Guarded<std::vector<std::string>> heard;
    PVNVaultboxBrowser browser({
        .deviceAppeared =
            [&](const std::string& host, const std::string& name,
                const std::optional<std::string>& model) {
                heard.with([&](auto& lines) {
                    lines.push_back(fmt::format("device {} {} {}", host, name, model.value_or("")));
                });
            },
        .shareAppeared =
            [&](const std::string&, const Url& url, const std::string& name, std::uint64_t flags) {
                heard.with([&](auto& lines) {
                    lines.push_back(fmt::format("share {} {} {:#x}", url.string(), name, flags));
                });
            },
        .modelIDFound = {},
        .deviceDisappeared =
            [&](const std::string& name) {
                heard.with([&](auto& lines) { lines.push_back("gone " + name); });
            },
    });
    // Set before the start, so that the search is bound to the interface of the test's own device.
    browser.setInterfaces({device.interface()});
    ASSERT_OK(browser.start());
    // Shares come as numbered pairs of name and flags. Of the three, only share0 is usable:
    // "backups" with flags 0x2.
    device.advertise("Anna's Backups", {{"model", "Vaultbox3,1"},
                                        {"share0", "backups"},
                                        {"flags0", "0x2"},
                                        {"share1", ".."},
                                        {"share2", "Time"},
                                        {"flags2", "nonsense"}});
    const auto saw = [&](const std::string& line) {
        return eventually([&] { return std::ranges::count(heard.get(), line) > 0; });
    };
    EXPECT_TRUE(saw(
        fmt::format("device vaultbox-{}.local Anna's Backups Vaultbox3,1", device.interface())));
    // The address in the line is the device's numeric one and not its host name, and the name
    // passed along is the device's, not "backups".
    EXPECT_TRUE(saw(fmt::format("share smb://{}/backups Anna's Backups 0x2", device.address())));
    // The lines are counted only after the device has gone, which leaves three: the device, its
    // one usable share and the farewell.
    device.withdraw();
    EXPECT_TRUE(saw("gone Anna's Backups"));
    // A share that would climb, and one with flags that are no number, are none.
    EXPECT_EQ(heard.get().size(), 3u);
}

} // namespace
} // namespace portavo::test
