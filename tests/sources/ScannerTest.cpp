#include "platform/base/queues/Semaphore.h"
#include "sources/PVSystem_Daemon_Ineligible.h"
#include "sources/ScannerRecorder.h"
#include "sources/backups/PVSystem_Daemon_BLSparseBundle.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/local/PVZMManager.h"
#include "support/ScannerClient.h"
#include "support/ScannerPlugins.h"
#include "support/ScratchRoot.h"

#include <thread>

namespace portavo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using System = PVSystemScanner::System;

/// A system that is nothing but a name and children.
struct Named : PVSystem_Daemon {
    explicit Named(std::optional<std::string> name, Systems children = {})
        : name(std::move(name)), children(std::move(children)) {}
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override { return name; }
    Systems childSystems() const override { return children; }
    void invalidate() override {
        if (onInvalidate)
            onInvalidate();
        PVSystem_Daemon::invalidate();
    }

    std::optional<std::string> name;
    Systems children;
    std::function<void()> onInvalidate;
};

struct Backup final : PVSystem_Daemon_BackloreBased {
    explicit Backup(const Path& store, std::vector<Path> otherDates = {})
        : PVSystem_Daemon_BackloreBased("/Volumes/Backups/"), otherDates(std::move(otherDates)) {
        setPath(store);
    }
    std::vector<PVBackupListEntry> retrieveBackups() override {
        std::vector<PVBackupListEntry> entries;
        for (const Path& store : otherDates)
            entries.push_back({.volumeInfo = Url::fromPath(store)});
        return entries;
    }

    std::vector<Path> otherDates;
};

struct Plugin final : PVSystemScanner_DiscoveryPlugin {
    explicit Plugin(PVScannerStateMask bits) : bits(bits) {}
    bool requiresSystemRetention() const override { return true; }
    PVScannerStateMask scannerState() const override { return bits; }
    void startDiscovery() override { ++starts; }
    void performFinalCleanup() override { ++cleanups; }
    void updateLastKnownFinalSelectedSourceDiskDetails(PVLostSourceRecord& record, bool,
                                                       const System&, bool) override {
        // As a real one does, it asks the scanner meanwhile.
        scanner()->allSystems();
        scanner()->isSourceLost();
        record.parentInfo = parentInfo;
    }

    const PVScannerStateMask bits;
    std::atomic<int> starts = 0;
    int cleanups = 0;
    PVLostSourceRecord::ParentInfo parentInfo;
};

class Scanner : public testing::Test {
protected:
    Scanner() { heard->take(); }

    template <typename Kind = Named, typename... Arguments>
    static std::shared_ptr<Kind> add(Arguments... arguments) {
        auto system = std::make_shared<Kind>(std::move(arguments)...);
        scanner().addNewSystem(system);
        return system;
    }
    static std::shared_ptr<Plugin> addPlugin(PVScannerStateMask bits) {
        auto plugin = std::make_shared<Plugin>(bits);
        registerForThisTest(plugin);
        return plugin;
    }
    static void choose(const System& system) {
        scanner().setFinalSelectionForSystemWithPrimaryIdentifier(*system->primaryIdentifier());
    }
    /// The first round recomputes the state, and the second waits for what that starts.
    static void settle() {
        scanner().updateScannerState();
        scanner().updateScannerState();
    }

    ScratchRoot root;
    std::shared_ptr<ScannerRecorder> heard = ScannerRecorder::listening();
};

TEST_F(Scanner, AddingAnswersWhetherTheSystemWasKnown) {
    const auto first = std::make_shared<Named>("a");
    const auto second = std::make_shared<Named>("a");
    EXPECT_FALSE(scanner().addNewSystem(first));
    EXPECT_TRUE(scanner().addNewSystem(first));
    EXPECT_TRUE(scanner().addNewSystem(second, false));
    EXPECT_FALSE(scanner().addNewSystem(std::make_shared<Named>(std::nullopt)));
    EXPECT_THAT(heard->take(), ElementsAre("added a"));

    EXPECT_FALSE(scanner().addNewSystem(second));
    EXPECT_THAT(heard->take(), ElementsAre("removed a", "added a"));
    EXPECT_THAT(scanner().allSystems(), ElementsAre(second));
    EXPECT_FALSE(first->valid());
}

TEST_F(Scanner, ChildrenGoBeforeTheirParentFromWhicheverList) {
    const auto plugin = addPlugin(PVScanningVaultbox);
    const auto leaf = std::make_shared<Named>("leaf");
    leaf->setGeneratedByScannerPlugin(plugin);
    scanner().addNewSystem(leaf);
    EXPECT_THAT(plugin->systemList().systems(), ElementsAre(leaf));
    const auto parent = add("parent", Named::Systems{add("child", Named::Systems{leaf})});
    heard->take();

    scanner().removeSystem(parent);
    scanner().removeSystem(parent);
    EXPECT_THAT(heard->take(), ElementsAre("removed leaf", "removed child", "removed parent"));
    EXPECT_THAT(scanner().allSystems(), IsEmpty());
}

TEST_F(Scanner, EmptyingAListAnnouncesEachSystemOnceAndSparesNewcomers) {
    const auto share = add("a share");
    const auto child = add("its child");
    share->onInvalidate = [&] {
        scanner().removeSystem(child);
        add("newcomer");
    };
    heard->take();

    scanner().removeAllSystemsFromList(scanner().localSystems());
    EXPECT_THAT(heard->take(),
                ElementsAre("removed a share", "removed its child", "added newcomer"));
    EXPECT_THAT(scanner().allSystems(), ElementsAre(scanner().findSystemByIdentifier("newcomer")));
}

TEST_F(Scanner, RemovingFromTheListsOwnQueueDoesNotDeadlock) {
    const auto system = add("a");
    scanner().localSystems().with([&](auto&) { scanner().removeSystem(system); });
    EXPECT_TRUE(heard->hears("removed a"));

    // A listener's replay keeps the scanner's queue waiting for the local list meanwhile, and the
    // child lives in another list.
    struct Arrival final : ScannerRecorder::Silent {
        void systemScannerAddedSystem(const System&) override { replaying.set(); }
        Event replaying;
    };
    const auto leaf = std::make_shared<Named>("leaf");
    leaf->setGeneratedByScannerPlugin(addPlugin(PVScanningVaultbox));
    scanner().addNewSystem(leaf);
    const auto parent = add("parent", Named::Systems{leaf});
    heard->take();
    const auto arrival = std::make_shared<Arrival>();
    scanner().localSystems().with([&](auto&) {
        scanner().addNewSystemChangesListener(arrival);
        ASSERT_TRUE(arrival->replaying.waitFor(10s));
        scanner().removeSystem(parent);
    });
    EXPECT_TRUE(heard->hears("removed parent"));
    EXPECT_THAT(heard->take(), ElementsAre("removed leaf", "removed parent"));
}

TEST_F(Scanner, LookUpsFindTheCurrentSystemAndListedOnes) {
    const System current = scanner().currentSystem();
    EXPECT_EQ(scanner().findSystemByURL(Url::fromPath("/")), current);
    EXPECT_EQ(scanner().findSystemByIdentifier(*current->primaryIdentifier()), current);
    EXPECT_EQ(scanner().findSystemByLongTermIdentifier(current->longTermIdentifier()), current);

    const Url url = *Url::parse("smb://nas.local/Backups");
    const System pc = PVSystem_Daemon_Ineligible::create(url, "Office", "Too old", true);
    scanner().addNewSystem(pc);
    EXPECT_EQ(scanner().findSystemByURL(url), pc);
    EXPECT_EQ(scanner().findSystemByIdentifier(url.string()), pc);
    EXPECT_EQ(scanner().findSystemByLongTermIdentifier({url, "any class"}), pc);
    EXPECT_EQ(pc->systemType(), PVSystemType::WindowsIneligible);
    EXPECT_EQ(pc->modelID(), "Windows");

    scanner().removeSystemWithPrimaryIdentifier(url, scanner().localSystems());
    EXPECT_EQ(scanner().findSystemByURL(url), nullptr);
}

TEST_F(Scanner, ListenersHearOfWhatIsThereAndOfMonitoredChangesOnly) {
    const auto system = add("a");
    const auto late = ScannerRecorder::listening();
    EXPECT_THAT(late->take(),
                ElementsAre(fmt::format("added {}", scanner().currentSystem()->primaryIdentifier()),
                            "added a"));

    system->setZaDiskID("disk9");
    system->setState(PVSystemState::Mounting);
    scanner().askListenersToSelectSystem(system);
    ASSERT_TRUE(late->hears("highlight a"));
    EXPECT_THAT(late->take(), testing::AllOf(testing::Contains("state a"),
                                             testing::Not(testing::Contains("zaDiskID a"))));

    scanner().removeSystemChangesListener(late.get());
    scanner().removeSystem(system);
    heard->take();
    system->setState(PVSystemState::Mounted);
    settle();
    EXPECT_THAT(late->take(), IsEmpty());
    EXPECT_THAT(heard->take(), IsEmpty());
}

TEST_F(Scanner, PluginsStartWhenSomeClientSetsAllTheirBits) {
    const auto computers = addPlugin(PVScanningHaulway);
    const auto both = addPlugin(PVScanningHaulway | PVScanningVaultbox);
    const auto engine = std::make_shared<ScannerClient>(PVScanningHaulway);
    const auto daemon = std::make_shared<ScannerClient>();
    scanner().addScannerClient(engine);
    scanner().addScannerClient(daemon);
    settle();
    EXPECT_EQ(computers->starts, 1);
    EXPECT_EQ(both->starts, 0);

    daemon->state.set(PVScanningVaultbox);
    EXPECT_TRUE(eventually([&] { return both->starts == 1; }));
    EXPECT_EQ(computers->starts, 1);

    scanner().removeScannerClient(engine.get());
    EXPECT_EQ(scanner().scannerState(), PVScanningVaultbox);
    scanner().performFinalCleanup();
    EXPECT_EQ(computers->cleanups + both->cleanups, 2);
}

TEST_F(Scanner, TheSystemIsHeldFromTheFirstPluginsStartToTheLastOnesEnd) {
    addPlugin(PVScanningHaulway);
    addPlugin(PVScanningVaultbox);
    const LogCapture log;
    const auto client = std::make_shared<ScannerClient>();
    scanner().addScannerClient(client);
    const auto request = [&](PVScannerStateMask state) {
        client->state.set(state);
        settle();
        Queue::main().sync([] {});
    };

    request(PVScanningHaulway);
    request(PVScanningHaulway | PVScanningVaultbox);
    request(PVScanningVaultbox);
    EXPECT_TRUE(log.contains("Migration is suspending"));
    EXPECT_FALSE(log.contains("Migration is releasing"));
    request(0);
    EXPECT_TRUE(log.contains("Migration is releasing"));
}

TEST_F(Scanner, AWaiterRunsItsDiscoveryAndFiresOnce) {
    std::atomic<int> calls = 0;
    const auto awaited = PVLongTermIdentifier::of(PVSystemClass::Vaultbox, "box");
    scanner().notifyWhenSystemIsAvailable(awaited, [&](const System&) { calls += 100; });
    scanner().notifyWhenSystemIsAvailable(awaited, [&](const System&) { ++calls; });
    settle();
    EXPECT_TRUE(scanner().scannerState() & PVScanningVaultbox);

    add("box");
    add("box");
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scanner().scannerState(), 0u);

    scanner().notifyWhenSystemIsAvailable(awaited, [&](const System&) { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST_F(Scanner, AnEarlierChoiceCanBeChosenAgain) {
    const auto a = add<Backup>("/Volumes/Backups/a/");
    const auto b = add<Backup>("/Volumes/Backups/b/");
    for (const auto& system : {a, b, a})
        choose(system);
    EXPECT_TRUE(scanner().isLostSourceSameAs(a));
    EXPECT_FALSE(b->isFinalSelectedSystem());
    EXPECT_EQ(scanner().getLostSourceParentMountPoint(), Path("/Volumes/Backups/"));
    const LogCapture log;
    choose(a);
    EXPECT_FALSE(log.contains("Finalized source"));

    scanner().removeSystem(add("disk", Named::Systems{a, b}));
    EXPECT_TRUE(scanner().isSourceLost());
    EXPECT_TRUE(scanner().isLostSourceSameAs(a));
}

TEST_F(Scanner, AnOlderBackupIsLostWithItsDiskAndOnlyThatOnce) {
    const Path monday = "/Volumes/Backups/monday/";
    const auto latest = add<Backup>("/Volumes/Backups/friday/", std::vector{monday});
    const auto source = add<Backup>(monday);
    choose(source);
    scanner().removeSystem(add("disk", Named::Systems{latest}));
    EXPECT_TRUE(scanner().isSourceLost());
    EXPECT_FALSE(source->valid());

    const auto regained = add<Backup>(monday);
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(false, regained, true);
    scanner().removeSystem(add("unrelated", Named::Systems{add("its child")}));
    EXPECT_FALSE(scanner().isSourceLost());
    EXPECT_TRUE(regained->valid());
}

TEST_F(Scanner, ALostImageIsKnownAgainOnAShareThatWasMountedElsewhere) {
    const auto imageAt = [](const char* path) { return Url::fromPath(path); };
    const Url recorded = imageAt("/Volumes/m/AAAA/Old.bundle/");
    const auto share = PVLongTermIdentifier::of(PVSystemClass::RemoteBLDiskShare, "share");
    addPlugin(PVScanningVaultbox)->parentInfo = {
        .longTermID = PVLongTermIdentifier::of(PVSystemClass::BLSparseBundle, recorded),
        .grandParentLongTermID = share};
    const auto source = add<Backup>("/Volumes/Backups/a/");
    choose(source);

    const Url moved = imageAt("/Volumes/m/ABCD/Old.bundle/");
    EXPECT_FALSE(scanner().isLostSourceParentABLSparseBundleThatMatches(moved));
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(true, nullptr, false);
    EXPECT_TRUE(scanner().isLostSourceParentABLSparseBundleThatMatches(moved));
    for (const Url& other : {recorded, imageAt("/Volumes/m/BBBBB/Old.bundle/"),
                             imageAt("/Volumes/m/BBBB/New.bundle/")})
        EXPECT_FALSE(scanner().isLostSourceParentABLSparseBundleThatMatches(other))
            << other.string();

    const auto image = PVSystem_Daemon_BLSparseBundle::create("/Volumes/m/ABCD/Old.bundle/",
                                                              "/Volumes/m/ABCD/", share);
    scanner().addNewSystem(image);
    source->setRemoteDiskID(moved);
    scanner().markLostForLastKnownFinalSelectedSourceDiskDetails(false, source, true);
    EXPECT_TRUE(scanner().isLostSourceParentSameAs(image));
    EXPECT_TRUE(scanner().isLostSystemGrandParentSameAs(share));
    EXPECT_FALSE(scanner().isLostSystemGreatGrandParentSameAs(std::nullopt));
}

TEST_F(Scanner, EachThreadHasItsOwnDiskManagement) {
    PVZMManager& own = PVZMManager::sharedPVZMManager();
    std::thread([&] {
        EXPECT_NE(&PVZMManager::sharedPVZMManager(), &own);
        PVZMManager::sharedPVZMManager().tearDown();
    }).join();

    const auto disk = own.zaSession()->diskFromVolumePath("/");
    EXPECT_EQ(own.copyDiskForDiskIdentifier(disk->diskIdentifier()), disk);
    EXPECT_EQ(own.copyDiskForDiskIdentifier("sda"), nullptr);
}

} // namespace
} // namespace portavo::test
