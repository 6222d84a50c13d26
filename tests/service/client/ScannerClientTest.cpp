#include "service/client/FakeScannerEndpoint.h"

#include "networking/PVHaulwayServer.h"
#include "platform/base/queues/Queue.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSystemScanner_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/systems/PVSystem_Client_Network.h"
#include "support/ScratchRoot.h"

#include <future>

namespace portavo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

Dictionary systemNamed(std::string identifier, Dictionary keys = {},
                       std::string daemonClass = "PVSystem_Daemon_DLDiskBased") {
    put(keys, "representedClass", Value(daemonClass));
    put(keys, "primaryIdentifier", Value(identifier));
    put(keys, "longTermIdentifier",
        Dictionary{{"primaryIdentifier", Value(identifier)}, {"className", Value(daemonClass)}});
    if (lookUp(keys, "path").isNone())
        put(keys, "path", Value(Url::fromPath(Path("/Volumes/" + identifier + "/"))));
    return keys;
}

Dictionary thisComputer() {
    return systemNamed("ROOT", {{"path", Value(Url::fromPath(Path("/")))},
                                {"systemName", Value("Anna's Desktop")}});
}

/// A pane that follows the systems.
class Recorder final : public PVSystemScannerClientChangesProtocol {
public:
    Guarded<std::vector<std::string>> events;

    std::vector<std::string> all() const { return events.get(); }
    bool saw(std::string_view event) const {
        return events.with([&](const auto& all) { return std::ranges::count(all, event) > 0; });
    }

    void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>& system) override {
        add("added " + id(*system));
    }
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>& system) override {
        add("removed " + id(*system));
    }
    void systemScannerSystemChanged(const std::string& key,
                                    const std::shared_ptr<PVSystem_Client>& system) override {
        add("changed " + key + " " + id(*system));
    }
    void
    systemScannerFoundRelaycastResponse(const std::shared_ptr<PVSystem_Client>& system) override {
        add("relaycast " + id(*system));
    }
    void systemScannerLostCurrentSourceDisk(bool lost) override { add(lost ? "lost" : "regained"); }
    void unlockSystemWithPrimaryID(const PVPrimaryIdentifier& system) override {
        add("unlock " + system.description());
    }

private:
    static std::string id(const PVSystem_Client& system) {
        return system.primaryIdentifier()->description();
    }
    void add(std::string event) {
        EXPECT_TRUE(Queue::main().isCurrent());
        events.with([&](auto& all) { all.push_back(std::move(event)); });
    }
};

class Requester final : public PVSystemScannerClient {
public:
    explicit Requester(std::uint64_t mask) : state(mask) {}
    const Observable<std::uint64_t>& requestedClientScannerState() const override { return state; }
    void daemonConnectionLost() override { ++lostConnections; }
    void systemScannerRequestsHighlightOfSystem(
        const std::shared_ptr<PVSystem_Client>& system) override {
        highlighted.with([&](auto& all) { all.push_back(system); });
    }

    Observable<std::uint64_t> state;
    std::atomic<int> lostConnections = 0;
    Guarded<std::vector<std::shared_ptr<PVSystem_Client>>> highlighted;
};

class FakeActivities final : public UserActivities {
public:
    struct Made {
        Dictionary userInfo;
        bool current = false;
        bool invalid = false;
    };
    Guarded<std::vector<std::shared_ptr<Guarded<Made>>>> made;

    std::unique_ptr<Activity> createActivity(const std::string& type, const Options& options,
                                             const Dictionary& userInfo) override {
        EXPECT_EQ(type, "com.quinvo.movanti.target");
        EXPECT_TRUE(options.alwaysAdvertise && options.eligibleForHandoff);
        EXPECT_FALSE(options.eligibleForSearch);
        auto record = std::make_shared<Guarded<Made>>(Made{userInfo});
        made.with([&](auto& all) { all.push_back(record); });
        struct Advert final : Activity {
            std::shared_ptr<Guarded<Made>> record;
            void becomeCurrent() override {
                record->with([](Made& m) { m.current = true; });
            }
            void resignCurrent() override {
                record->with([](Made& m) { m.current = false; });
            }
            void invalidate() override {
                record->with([](Made& m) { m.invalid = true; });
            }
        };
        auto advert = std::make_unique<Advert>();
        advert->record = record;
        return advert;
    }
    std::optional<Made> last() const {
        auto all = made.get();
        return all.empty() ? std::nullopt : std::optional(all.back()->get());
    }
};

class ScannerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eventually([&] { return daemon.isConnected(); }));
    }

    void appear(const Dictionary& system) {
        daemon.assistant().send<&MigratableEventsListener::systemAppeared>(system);
    }
    void change(const Dictionary& system) {
        daemon.assistant().send<&MigratableEventsListener::systemChanged>(system);
    }
    void disappear(const Dictionary& system) {
        daemon.assistant().send<&MigratableEventsListener::systemDisappeared>(system);
    }
    std::shared_ptr<PVSystem_Client> reported(std::string identifier) {
        std::shared_ptr<PVSystem_Client> system;
        eventually([&] {
            for (const auto& known : scanner->allSystems()) {
                if (known->primaryIdentifier() == PVPrimaryIdentifier(identifier))
                    system = known;
            }
            return system != nullptr;
        });
        return system;
    }
    std::shared_ptr<Recorder> listen() {
        auto recorder = std::make_shared<Recorder>();
        scanner->addNewSystemChangesListener(recorder);
        Queue::main().sync([] {}); // registered
        return recorder;
    }

    ScratchRoot root;
    FakeScannerEndpoint daemon;
    std::shared_ptr<PVSystemScanner_Client> scanner = PVSystemScanner_Client::sharedScannerClient();
};

TEST_F(ScannerClientTest, ThisComputerIsKeptApartAndFoundByItsRoot) {
    // The main thread waits for it while running the main queue, which brings it.
    std::promise<std::shared_ptr<PVSystem_Client>> foundOnMain;
    Queue::main().async([&] {
        foundOnMain.set_value(scanner->findSystemByIdentifier(PVPrimaryIdentifier(Path("/"))));
    });
    const auto recorder = listen();
    appear(thisComputer());
    appear(systemNamed("DISK"));

    auto future = foundOnMain.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    const auto current = future.get();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->systemName(), "Anna's Desktop");
    EXPECT_EQ(scanner->findSystemByIdentifier(PVPrimaryIdentifier("ROOT")), current);
    ASSERT_TRUE(reported("DISK"));
    EXPECT_EQ(scanner->findSystemByIdentifier(PVPrimaryIdentifier("DISK")), reported("DISK"));
    EXPECT_TRUE(eventually([&] { return recorder->saw("added DISK"); }));
    EXPECT_THAT(recorder->all(), Not(Contains("added ROOT")));

    const auto late = listen();
    EXPECT_THAT(late->all(), ElementsAre("added DISK"));

    // This computer is not in the table, so a change of it is not applied.
    const LogCapture log;
    change(systemNamed(
        "ROOT", {{"path", Value(Url::fromPath(Path("/")))}, {"systemName", Value("Renamed")}}));
    EXPECT_TRUE(eventually([&] { return log.contains("is NOT a previously known one"); }));
    EXPECT_EQ(current->systemName(), "Anna's Desktop");
}

TEST_F(ScannerClientTest, ListenersHearOfMonitoredKeysOnly) {
    const auto recorder = listen();
    appear(systemNamed("DISK", {{"enabled", Value(false)}}));
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);

    change(systemNamed("DISK", {{"enabled", Value(true)}, {"systemName", Value("Renamed")}}));
    // A dictionary's keys are applied one at a time, so wait for the last of them.
    EXPECT_TRUE(eventually([&] { return disk->enabled() && disk->systemName() == "Renamed"; }));
    Queue::main().sync([] {});
    EXPECT_TRUE(recorder->saw("changed enabled DISK"));
    EXPECT_FALSE(recorder->saw("changed systemName DISK"));
}

TEST_F(ScannerClientTest, LosingTheChosenSourceIsReportedUntilItComesBack) {
    const auto recorder = listen();
    // Asking to be unlocked counts only for a source that came back.
    const Dictionary chosen =
        systemNamed("DISK", {{"isFinalSelectedSystem", Value(true)}, {"forceUnlock", Value(true)}});
    appear(chosen);
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);

    disappear(chosen);
    EXPECT_TRUE(eventually([&] { return recorder->saw("lost"); }));
    EXPECT_FALSE(disk->valid());
    EXPECT_TRUE(scanner->currentlyLostConnectedSourceSystem());
    EXPECT_THAT(scanner->allSystems(), IsEmpty());

    appear(chosen);
    EXPECT_TRUE(eventually([&] { return recorder->saw("unlock DISK"); }));
    EXPECT_FALSE(scanner->currentlyLostConnectedSourceSystem());
    EXPECT_THAT(recorder->all(), ElementsAre("added DISK", "removed DISK", "lost", "added DISK",
                                             "regained", "unlock DISK"));
}

TEST_F(ScannerClientTest, TheSourceListIsInItsOrderAndAHighlightNamesTheStoredMirror) {
    const auto client = std::make_shared<Requester>(PVScanningLocalVolumes);
    scanner->addScannerClient(client);
    auto volume = [](std::string identifier, std::string name, bool enabled, bool locked) {
        return systemNamed(identifier, {{"volumeName", Value(name)},
                                        {"enabled", Value(enabled)},
                                        {"isPasswordLocked", Value(locked)}});
    };
    appear(systemNamed("BACKUPS", {{"enabled", Value(true)}}, "PVSystem_Daemon_BackloreDisk"));
    appear(volume("LOCKED", "Aaron", true, true));
    appear(volume("DISABLED", "Alpha", false, false));
    appear(volume("DELTA", "Delta", true, false));
    appear(volume("BETA", "Beta", true, false));
    appear(volume("TOP", "Zulu", false, false));
    appear(systemNamed("STUDIO", {}, "PVSystem_Daemon_Network"));
    ASSERT_TRUE(reported("STUDIO"));
    // A computer is in the table before the scanner decides whether the lists may show it.
    ASSERT_TRUE(eventually([&] { return reported("STUDIO")->availableInSystemLists(); }));
    reported("TOP")->setSortsToTop(true);

    std::vector<std::string> shown;
    for (const auto& system : scanner->displaySystems())
        shown.push_back(system->primaryIdentifier()->description());
    EXPECT_THAT(shown,
                ElementsAre("STUDIO", "TOP", "BETA", "DELTA", "DISABLED", "LOCKED", "BACKUPS"));

    daemon.assistant().send<&MigratableEventsListener::requestUIFocusOnSystem>(
        PVPrimaryIdentifier("BETA"));
    daemon.assistant().send<&MigratableEventsListener::requestUIFocusOnSystem>(
        PVPrimaryIdentifier("UNKNOWN"));
    ASSERT_TRUE(eventually([&] { return client->highlighted.get().size() == 2; }));
    EXPECT_THAT(client->highlighted.get(), ElementsAre(reported("BETA"), nullptr));
}

TEST_F(ScannerClientTest, DiscoveryIsTheUnionOfTheRequestsAndAdvertisesWhileComputersAreSought) {
    const auto activities = std::make_shared<FakeActivities>();
    UserActivities::replace(activities);
    appear(thisComputer());
    ASSERT_TRUE(eventually([&] { return scanner->currentSystemIfKnown() != nullptr; }));
    scanner->automaticallyAdvertiseRelaycast.set(true);

    const auto volumes = std::make_shared<Requester>(PVScanningLocalVolumes);
    const auto computers = std::make_shared<Requester>(PVScanningHaulway);
    scanner->addScannerClient(volumes);
    scanner->addScannerClient(computers);
    auto lastRequested = [&] {
        auto states = daemon.requestedStates.get();
        return states.empty() ? 0 : states.back();
    };
    EXPECT_TRUE(eventually([&] { return lastRequested() == 0x21; }));
    ASSERT_TRUE(eventually([&] { return activities->last().has_value(); }));
    const auto advert = *activities->last();
    EXPECT_TRUE(advert.current);
    EXPECT_EQ(lookUp(advert.userInfo, "identifier"), Value("Anna's Desktop"));
    EXPECT_EQ(lookUp(advert.userInfo, "password"), Value(*scanner->relaycastPasscode()));

    scanner->removeScannerClient(computers.get());
    EXPECT_TRUE(eventually([&] { return lastRequested() == 0x1; }));
    EXPECT_TRUE(eventually([&] { return activities->last()->invalid; }));
    EXPECT_EQ(scanner->actualScannerState(), 0x21u);
    UserActivities::replace(nullptr);
}

TEST_F(ScannerClientTest, AComputerIsShownOnlyWhenItsHintAnswersTheAdvertisement) {
    UserActivities::replace(std::make_shared<FakeActivities>());
    appear(thisComputer());
    ASSERT_TRUE(eventually([&] { return scanner->currentSystemIfKnown() != nullptr; }));
    appear(systemNamed("EARLY", {}, "PVSystem_Daemon_Network"));
    ASSERT_TRUE(reported("EARLY"));

    scanner->automaticallyAdvertiseRelaycast.set(true);
    const auto computers = std::make_shared<Requester>(PVScanningHaulway);
    scanner->addScannerClient(computers);
    ASSERT_TRUE(eventually([&] { return scanner->relaycastPasscode().has_value(); }));
    const std::string passcode = *scanner->relaycastPasscode();
    const std::string hint =
        PVHaulwayServer::sha256hashString(std::string_view(passcode).substr(passcode.size() - 4),
                                          std::string_view(passcode).substr(0, 4));

    const auto recorder = listen();
    appear(systemNamed("RIGHT", {{"relaycastHint", Value(hint)}}, "PVSystem_Daemon_Network"));
    appear(systemNamed("WRONG", {{"relaycastHint", Value("0000")}}, "PVSystem_Daemon_Network"));
    appear(systemNamed("NOHINT", {}, "PVSystem_Daemon_Network"));
    appear(systemNamed("SET", {{"systemType", Value(5)}}, "PVSystem_Daemon_BackloreBased"));
    appear(systemNamed("SHARE", {{"systemType", Value(7)}}, "PVSystem_Daemon_RemoteDiskShare"));
    ASSERT_TRUE(reported("SHARE"));

    std::vector<std::string> shown;
    for (const auto& system : scanner->displaySystems())
        shown.push_back(system->primaryIdentifier()->description());
    EXPECT_THAT(shown, ::testing::UnorderedElementsAre("EARLY", "RIGHT", "NOHINT"));
    EXPECT_TRUE(recorder->saw("relaycast RIGHT"));
    EXPECT_FALSE(recorder->saw("relaycast NOHINT"));
    UserActivities::replace(nullptr);
}

TEST_F(ScannerClientTest, UsersAreAskedForOnceUntilTheCacheIsDropped) {
    daemon.users = {{{"name", Value("anna")},
                     {"fullName", Value("")},
                     {"uid", Value(501)},
                     {"isSecureTokenAuth", Value(true)}}};
    appear(systemNamed("DISK"));
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);

    const auto users = disk->allUsers();
    ASSERT_EQ(users.size(), 1u);
    const auto anna = std::dynamic_pointer_cast<PVDralUser_Client>(users[0]);
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->displayName(), "anna");
    EXPECT_EQ(anna->uid(), 501u);
    EXPECT_TRUE(anna->isSecureTokenAuth());
    EXPECT_EQ(anna->sourceSystem(), disk);
    EXPECT_TRUE(daemon.wasCalled("allUsers DISK"));

    EXPECT_EQ(disk->allUsers(), users);
    EXPECT_EQ(daemon.userQueries, 1);
    disk->invalidateUserCache();
    EXPECT_NE(disk->allUsers(), users);
    EXPECT_EQ(daemon.userQueries, 2);
}

TEST_F(ScannerClientTest, ADeadDaemonReleasesWaitingQueriesAndIsReported) {
    const auto client = std::make_shared<Requester>(PVScanningLocalVolumes);
    scanner->addScannerClient(client);
    appear(systemNamed("DISK"));
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);

    daemon.answering.reset();
    auto users = std::async(std::launch::async, [&] { return disk->allUsers(); });
    ASSERT_TRUE(eventually([&] { return daemon.userQueries == 1; }));
    daemon.disconnect();
    ASSERT_EQ(users.wait_for(20s), std::future_status::ready);
    EXPECT_THAT(users.get(), IsEmpty());
    EXPECT_TRUE(eventually([&] { return client->lostConnections > 0; }));
    daemon.answering.set();

    // Later queries answer at once, and nothing waits for this computer for ever.
    EXPECT_THAT(disk->allGroups(), IsEmpty());
    EXPECT_EQ(scanner->findSystemByIdentifier(PVPrimaryIdentifier(Path("/"))), nullptr);
    EXPECT_EQ(scanner->actualScannerState(), 0u);
}

TEST_F(ScannerClientTest, RequestsReachTheDaemonWithThePrimaryIdentifier) {
    appear(systemNamed("DISK"));
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);

    disk->mount();
    disk->mountWithCredentials("");
    disk->mountWithCredentials("secret");
    disk->unmount();
    scanner->setFinalSelectionForSystemWithPrimaryIdentifier(PVPrimaryIdentifier("DISK"));
    EXPECT_EQ(scanner->primaryIDForNewSystemCreatedWithMountPoint(
                  Path("/Volumes/B/"), std::nullopt, std::nullopt, Path("/Volumes/B/")),
              PVPrimaryIdentifier("NEW-BACKUP"));
    EXPECT_TRUE(eventually([&] { return daemon.wasCalled("finalSelection DISK"); }));
    EXPECT_THAT(daemon.calls.get(),
                ElementsAre("mount DISK", "mount DISK", "mountWithPassword DISK", "unmount DISK",
                            "finalSelection DISK"));
}

TEST_F(ScannerClientTest, APasswordCountsOnlyWithItsSecureTokenAndIsNeverLogged) {
    daemon.users = {{{"name", Value("anna")}}};
    appear(systemNamed("DISK"));
    const auto disk = reported("DISK");
    ASSERT_TRUE(disk);
    const auto anna = std::dynamic_pointer_cast<PVDralUser_Client>(disk->allUsers().at(0));

    EXPECT_TRUE(anna->validatePassword("s3cret!"));
    daemon.passwordAnswer = {true, false};
    const LogCapture log;
    EXPECT_FALSE(anna->validatePassword("s3cret!"));
    EXPECT_TRUE(daemon.wasCalled("validatePassword anna s3cret!"));
    EXPECT_TRUE(
        log.contains("Password validation for user: anna - Validity [1], TokenSuccess [0]"));
    EXPECT_FALSE(log.contains("s3cret!"));
}

class ServiceClientListener final : public PVMirrorChangesListener {
public:
    void systemScannerAddedSystem(const std::shared_ptr<PVSystemMirror>& system) override {
        added.with([&](auto& all) { all.push_back(system); });
    }
    void systemScannerRemovedSystem(const std::shared_ptr<PVSystemMirror>& system) override {
        removed.with([&](auto& all) { all.push_back(system); });
    }
    Guarded<std::vector<std::shared_ptr<PVSystemMirror>>> added;
    Guarded<std::vector<std::shared_ptr<PVSystemMirror>>> removed;
};

TEST_F(ScannerClientTest, ServiceClientsSeeTheMirrorsThroughTheirOwnInterface) {
    EXPECT_EQ(PVMirrorScanner::shared(), scanner);
    appear(thisComputer());
    const auto listener = std::make_shared<ServiceClientListener>();
    PVMirrorScanner::shared()->addNewSystemChangesListener(listener);
    const Dictionary source =
        systemNamed("STUDIO", {{"isNetworkSystem", Value(true)}, {"connected", Value(false)}},
                    "PVSystem_Daemon_Network");
    appear(source);

    ASSERT_TRUE(eventually([&] { return listener->added.get().size() == 1; }));
    const auto studio = listener->added.get()[0];
    EXPECT_EQ(studio->primaryIdentifier(), PVPrimaryIdentifier("STUDIO"));
    EXPECT_TRUE(studio->isNetworkSystem());
    EXPECT_FALSE(studio->connected().get());
    EXPECT_EQ(studio->system(), reported("STUDIO"));

    change(systemNamed("STUDIO", {{"connected", Value(true)}}, "PVSystem_Daemon_Network"));
    EXPECT_TRUE(eventually([&] { return studio->connected().get(); }));
    const auto current = PVMirrorScanner::shared()->currentSystem();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->primaryIdentifier(), PVPrimaryIdentifier("ROOT"));

    disappear(source);
    ASSERT_TRUE(eventually([&] { return listener->removed.get().size() == 1; }));
    EXPECT_EQ(listener->removed.get()[0], studio);
}

class FakeUnlockWindow final : public VolumeUnlockWindow {
public:
    explicit FakeUnlockWindow(bool unlocks) : m_unlocks(unlocks) {}
    bool unlockVolume(std::string_view volume, const Frame&) override {
        asked.set(std::string(volume));
        return m_unlocks;
    }
    Guarded<std::string> asked;

private:
    const bool m_unlocks;
};

TEST(LockedVolumeMirror, LogsAnUnlockOnlyWhenTheVolumeWasUnlocked) {
    for (const bool unlocks : {false, true}) {
        const auto window = std::make_shared<FakeUnlockWindow>(unlocks);
        VolumeUnlockWindow::replace(window);
        const auto volume = PVSystem_Client::proxyFromDict(
            systemNamed("LOCKED", {{"isPasswordLocked", Value(true)}}));
        const LogCapture log;
        volume->pressedActionButton({});
        EXPECT_TRUE(eventually([&] {
            return log.contains("Successfully unlocked disk: LOCKED") ||
                   log.contains("Did not unlock disk: LOCKED");
        }));
        EXPECT_TRUE(log.contains("Will try to unlock disk: LOCKED"));
        EXPECT_EQ(window->asked.get(), "LOCKED");
        EXPECT_EQ(log.contains("Successfully unlocked disk: LOCKED"), unlocks) << unlocks;
    }
    VolumeUnlockWindow::replace(nullptr);
}

} // namespace
} // namespace portavo::test
