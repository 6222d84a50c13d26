// The engine and systems that come late, go away, or have no room.

#include "engine/run/EngineFixture.h"

#include "copy/PVPathEnumerationProtocol.h"
#include "platform/base/Exception.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "sources/scanner/PVSystemScanner.h"
#include "support/RecordedAnalytics.h"

#include <filesystem>

namespace portavo::test {
namespace {

using namespace ::testing;
using enum PVMigrationClientError;
using EngineSystems = EngineTest;

// The shift is done in int, where 1 << 30 = 1,073,741,824 still fits; a larger unit would need a
// 64-bit left operand.
constexpr std::uint64_t GiB = 1 << 30;

/// A system of that kind over one of the sample computers, listed by the scanner.
template <typename Kind>
class Listed : public Kind {
public:
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override { return "listed"; }

    // Initialises first and announces second, because a listener may look at the system as soon as
    // the scanner has it. A request stores the returned identifier to name this system as its
    // source or target.
    PVLongTermIdentifier list(const Path& root) {
        this->initWithPath(root);
        PVSystemScanner::sharedScanner().addNewSystem(this->self());
        return this->longTermIdentifier();
    }
};

// Three callers of prepare are one pass: PeerToPeer, Files and AutoLoginUser. A request started
// both by the look-up and by the late arrival would leave six.
TEST_F(EngineSystems, WaitsForASourceThatIsPluggedInLate) {
    const LogCapture log;
    computers->unplugOld();
    submit();
    // Plugging in before this line is logged could let the first look-up find the source, and the
    // late arrival would go untested.
    ASSERT_TRUE(eventually([&] { return log.contains("Source system is not yet available"); }));
    EXPECT_EQ(engine().state(), PVEngineState::Starting);

    computers->plugOldIn();

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
    EXPECT_THAT(steps->callersOf("prepare"), SizeIs(3)) << "the request ran more than once";
}

// The engine first matches a system that is still mounting, then loses it before it mounts. It
// must go back to waiting and accept another object over the same root.
TEST_F(EngineSystems, TakesUpASourceThatWentWhileItMountedAndCameBack) {
    // As a share that leaves before it has mounted.
    struct Mounting : Listed<PVSystem_Daemon> {
        bool isMounted() const override { return false; }
        bool isMounting() const override { return true; }
    };
    const LogCapture log;
    const auto going = std::make_shared<Mounting>();
    const auto request = newRequest();
    computers->oldSystem();
    // Invalid while it is listed, so that the look-up passes over it and the engine starts to
    // wait.
    going->setValid(false);
    request->sourceSystemLongTermIdentifier.set(going->list(computers->oldRoot()));
    manager().submitMigrationRequest(*request);
    ASSERT_TRUE(eventually([&] { return log.contains("Source system is not yet available"); }));
    going->setValid(true);
    engine().systemScannerAddedSystem(going);
    ASSERT_TRUE(eventually([&] { return log.contains("Match for source system has appeared"); }));

    PVSystemScanner::sharedScanner().removeSystem(going);
    std::make_shared<Listed<PVSystem_Daemon>>()->list(computers->oldRoot());

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
}

TEST_F(EngineSystems, WaitsUntilTheSourcesDataVolumeIsUnlocked) {
    struct SplitSource : Listed<PVSystem_Daemon> {
        std::optional<std::string> pairedDataVolumeIdentifier() const override { return "data"; }
        bool systemAndDataMounted() const override { return unlocked; }
        std::atomic<bool> unlocked = false;
    };
    const LogCapture log;
    const auto source = std::make_shared<SplitSource>();
    const auto request = newRequest();
    computers->oldSystem();
    request->sourceSystemLongTermIdentifier.set(source->list(computers->oldRoot()));
    manager().submitMigrationRequest(*request);
    ASSERT_TRUE(
        eventually([&] { return log.contains("paired data volume but it's not unlocked"); }));
    EXPECT_EQ(engine().state(), PVEngineState::Starting);
    EXPECT_THAT(steps->journal(), IsEmpty());

    // The flag changes before the notification, so that a listener that asks on being told sees
    // the new answer; setting the flag alone wakes nobody.
    source->unlocked = true;
    PVSystemScanner::sharedScanner().notifyListenersOfChange("systemAndDataMounted", source);

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
}

// Files.process is held until the engine cancels it, which happens when the source is unplugged.
// Once the source is back, the engine continues with resumeProcess of that step and then goes on
// to the steps after it.
TEST_F(EngineSystems, ResumesTheStepThatLostItsSource) {
    const Event copying = steps->blockUntilCancelled("Files.process");
    steps->on("Files.resumeProcess", [](PVMigrationEngineStep& step) {
        EXPECT_TRUE(step.engine()->engineSourceSystemAvailable());
        EXPECT_TRUE(files::exists(sandbox() / "staged"));
        return Result<>();
    });
    submit();
    ASSERT_TRUE(copying.waitFor(20s));
    putFile(sandbox() / "staged");

    computers->unplugOld();
    ASSERT_TRUE(reaches(PVEngineState::Suspending));
    EXPECT_FALSE(engine().elementsShouldContinue());
    computers->plugOldIn();

    const Completion outcome = completion();
    EXPECT_EQ(outcome.to, PVRequestState::AwaitingShove);
    EXPECT_THAT(outcome.messages, IsEmpty());
    // PeerToPeer had finished and is not repeated, Files appears once because its second turn is
    // resumeProcess, and AutoLoginUser still gets its first turn.
    EXPECT_THAT(steps->callersOf("process"), ElementsAre("PeerToPeer", "Files", "AutoLoginUser"));
    EXPECT_THAT(steps->callersOf("resumeProcess"), ElementsAre("Files"));
}

TEST_F(EngineSystems, ForgetsWhatAStepThrewWhenItsSourceWentAndItIsTakenUpAgain) {
    const Event copying;
    steps->on("Files.process", [copying](PVMigrationEngineStep& step) -> Result<void> {
        copying.set();
        // Throwing after the engine has told its steps to end makes the exception a consequence of
        // the suspension. Thrown earlier, it would be an ordinary failure of the step.
        eventually([&] { return !step.engine()->elementsShouldContinue(); });
        throw Exception("Lost", "the source went away");
    });
    submit();
    ASSERT_TRUE(copying.waitFor(20s));

    computers->unplugOld();
    ASSERT_TRUE(reaches(PVEngineState::Suspending));
    computers->plugOldIn();

    EXPECT_THAT(completion().messages, IsEmpty());
    EXPECT_THAT(steps->callersOf("resumeProcess"), ElementsAre("Files"));
}

// A suspension during preparation starts that phase over instead of resuming it, so sums and holds
// gathered in the first pass must not be added to those of the second.
TEST_F(EngineSystems, PreparesAnewAfterASuspensionAndCountsNothingTwice) {
    const LogCapture log;
    steps->on("PeerToPeer.prepare", [](PVMigrationEngineStep& step) {
        step.totalSize = 5 << 20;
        return Result<>();
    });
    const Event preparing = steps->blockUntilCancelled("Files.prepare");
    submit();
    ASSERT_TRUE(preparing.waitFor(20s));

    computers->unplugOld();
    ASSERT_TRUE(reaches(PVEngineState::Suspending));
    computers->plugOldIn();

    EXPECT_THAT(completion().messages, IsEmpty());
    EXPECT_THAT(steps->callersOf("prepare"), SizeIs(6));
    // Each pass reports 5 << 20 = 5,242,880 bytes. A total carried over from the first pass would
    // read 10.00 MB.
    EXPECT_THAT(engine().description(), HasSubstr("Total Size 5.00 MB"));

    // One release has to be enough to reach the logged line; a second hold taken by the second
    // pass would keep it from appearing.
    PVManager::releaseSystemAssertions(true);
    EXPECT_TRUE(log.contains("Migration is releasing Backlore")) << "the run took two holds";
}

TEST_F(EngineSystems, CanBeCancelledWhileItsSourceStaysAway) {
    const Event copying = steps->blockUntilCancelled("Files.process");
    submit();
    ASSERT_TRUE(copying.waitFor(20s));
    computers->unplugOld();
    ASSERT_TRUE(reaches(PVEngineState::Suspending));

    engine().stop();

    EXPECT_THAT(codesOf(completion().messages), ElementsAre(UserCancelled));
    // The step that was cut off stays the last journal entry, so neither its resumeProcess nor a
    // later step ran after the stop.
    EXPECT_EQ(steps->journal().back(), "Files.process");
    EXPECT_TRUE(reaches(PVEngineState::Idle));
}

// The step succeeds but leaves the source's folder empty, so the engine misses its sentinel file
// and does not accept the step as done. It stays Running, as nothing was unplugged, and calls
// resumeProcess once the files are back.
TEST_F(EngineSystems, RepeatsAStepOnceASilentSourceAnswersAgain) {
    const LogCapture log;
    const std::filesystem::path disk = computers->oldHostPath().bytes;
    const std::filesystem::path aside = computers->outside().folder("aside").bytes;
    // The listing is copied into a vector before the first rename, because a directory iterator
    // gives no promise about entries that move while it walks.
    const auto moveAll = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        for (const auto& item : std::vector(std::filesystem::directory_iterator(from), {}))
            std::filesystem::rename(item, to / item.path().filename());
    };
    steps->on("Files.process", [&](PVMigrationEngineStep&) {
        moveAll(disk, aside);
        return Result<>();
    });
    const auto source = std::make_shared<Listed<PVSystem_Daemon>>();
    const auto request = newRequest();
    computers->oldSystem();
    request->sourceSystemLongTermIdentifier.set(source->list(computers->oldRoot()));
    manager().submitMigrationRequest(*request);
    ASSERT_TRUE(eventually([&] { return log.contains("did not find a sentinel file"); }));
    EXPECT_EQ(engine().state(), PVEngineState::Running);

    moveAll(aside, disk);

    // The clock moves on in each poll, since a single advance could come before the engine has set
    // its next check.
    ASSERT_TRUE(eventually([&] {
        Clock::advance(10s);
        return !steps->callersOf("resumeProcess").empty();
    }));
    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
}

// The first start-up is held inside the source while its request is stopped and a second one
// submitted. When it is let go, it must notice that it was cancelled; if it went on as well, the
// three prepare calls would appear twice.
TEST_F(EngineSystems, ACancelledStartUpDoesNotRunTheNextRequest) {
    struct SlowSource : Listed<PVSystem_Daemon> {
        void prepareIncompatibleApplicationsList() override {
            entered.set();
            released.wait();
        }
        const Event entered, released;
    };
    const auto source = std::make_shared<SlowSource>();
    const auto cancelled = newRequest();
    computers->oldSystem();
    cancelled->sourceSystemLongTermIdentifier.set(source->list(computers->oldRoot()));
    cancelled->copiesUsers.set(true);
    manager().submitMigrationRequest(*cancelled);
    ASSERT_TRUE(source->entered.waitFor(20s));

    // Neither the scanner nor the stop may have to wait for the start-up.
    PVSystemScanner::sharedScanner().notifyListenersOfChange("systemAndDataMounted", source);
    engine().stop();
    EXPECT_EQ(engine().state(), PVEngineState::Idle);
    submit();
    ASSERT_TRUE(reaches(PVEngineState::Starting));
    source->released.set();

    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
    EXPECT_THAT(steps->callersOf("prepare"), ElementsAre("PeerToPeer", "Files", "AutoLoginUser"));
}

TEST_F(EngineSystems, WaitsForANetworkSourceThatRefusesToConnect) {
    struct Computer : Listed<PVSystem_Daemon_Network> {
        bool connectSession() override {
            // Read once, so that the state and the returned answer agree. The count rises after
            // the read: a test that sees attempts == 2 knows both refusals are settled and can set
            // accepts without changing them.
            const bool answer = accepts;
            ++attempts;
            // As a connection that stands does.
            if (answer)
                setState(PVSystemState::Mounted);
            return answer;
        }
        // Its files lie in a folder of this computer, and are read as a disk's.
        std::shared_ptr<PVSystem_FileManagerProtocol> createFileManager() override {
            // The qualified call goes past the network class to its base. The overrides below do
            // the same.
            return PVSystem_Daemon::createFileManager();
        }
        std::shared_ptr<PVCopyEngineCopier> copier() override { return PVSystem_Daemon::copier(); }
        std::unique_ptr<PVPathEnumerationProtocol>
        filesystemEnumeratorAtRelativePath(const Path& relativePath,
                                           const std::vector<Path>& skippingPaths,
                                           bool sizeRequired) override {
            return PVSystem_Daemon::filesystemEnumeratorAtRelativePath(relativePath, skippingPaths,
                                                                       sizeRequired);
        }
        bool enumeratesDirectlyFromDatavolume() const override {
            return PVSystem_Daemon::enumeratesDirectlyFromDatavolume();
        }
        std::atomic<bool> accepts = false;
        std::atomic<int> attempts = 0;
    };
    const LogCapture log;
    const auto source = std::make_shared<Computer>();
    const auto request = newRequest();
    computers->oldSystem();
    request->sourceSystemLongTermIdentifier.set(source->list(computers->oldRoot()));
    source->setState(PVSystemState::NotMounted);
    putFile(sandbox() / "staged");

    manager().submitMigrationRequest(*request);

    // Once for the look-up, and once for the scanner's replay.
    ASSERT_TRUE(eventually(
        [&] { return source->attempts == 2 && !engine().migrationRequest()->sourceSystem.get(); }));
    EXPECT_EQ(engine().state(), PVEngineState::Starting);
    EXPECT_TRUE(files::exists(sandbox() / "staged"));

    source->accepts = true;
    engine().systemScannerAddedSystem(source);
    EXPECT_EQ(completion().to, PVRequestState::AwaitingShove);
}

// The unmount comes some time after a run ends. A run that starts in between must call off the
// pending unmount, and the end of that run must bring a single one.
TEST_F(EngineSystems, UnmountsTheSourceAfterARunButNotUnderTheNextOne) {
    struct Source : Listed<PVSystem_Daemon> {
        void unmount() override { ++unmounts; }
        std::atomic<int> unmounts = 0;
    };
    const auto source = std::make_shared<Source>();
    computers->oldSystem();
    const PVLongTermIdentifier identifier = source->list(computers->oldRoot());
    const auto startCopying = [&] {
        const Event copying = steps->blockUntilCancelled("Files.process");
        const auto request = newRequest();
        request->sourceSystemLongTermIdentifier.set(identifier);
        manager().submitMigrationRequest(*request);
        return copying.waitFor(20s);
    };
    ASSERT_TRUE(startCopying());
    engine().stop();
    ASSERT_TRUE(startCopying());

    Clock::advance(5s);
    EXPECT_FALSE(eventually([&] { return source->unmounts > 0; }, 200ms));

    engine().stop();
    ASSERT_TRUE(reaches(PVEngineState::Idle));
    Clock::advance(5s);
    EXPECT_TRUE(eventually([&] { return source->unmounts == 1; }));
}

/// In GiB. The free space includes what is purgeable.
struct Room {
    const char* name;
    // What counts against needed is free less purgeable, plus deleted and staged; a shortfall
    // leads to a purge. PurgeHelps: 12 - 4 = 8 is short of 10, and after the purge 12 is enough.
    // LeftoversCount: 4 + 6 = 10 fits exactly. MorePurgeableThanFree: 1 - 2 must not wrap round in
    // unsigned arithmetic, and after the purge 1 is still short of 5.
    std::uint64_t needed, free, deleted, purgeable, staged, freeAfterPurge;
    bool purges, fits;
};

class EngineSpace : public EngineTest, public WithParamInterface<Room> {};

TEST_P(EngineSpace, IsCheckedBeforeAnythingIsTouched) {
    struct Target : Listed<PVSystem_Daemon> {
        std::uint64_t freeSpace() const override {
            return (purged ? room.freeAfterPurge : room.free) * GiB;
        }
        // Stays the same after a purge, so the free space must then count in full: for PurgeHelps,
        // taking 4 off 12 again would give 8 and refuse the run.
        std::uint64_t purgableSpace() const override { return room.purgeable * GiB; }
        void reclaimPurgableSpace() override { purged = true; }
        Room room{};
        std::atomic<bool> purged = false;
    };
    const Room room = GetParam();
    const auto analytics = RecordedAnalytics::install();
    const auto target = std::make_shared<Target>();
    target->room = room;
    const auto request = newRequest();
    computers->oldSystem();
    request->targetSystemLongTermIdentifier.set(target->list("/"));
    const Path leftover = sandbox() / "leftover";
    putFile(leftover);
    // Sets the length without writing the bytes, so a leftover of 6 GiB is quick to make. With
    // staged 0 the file is empty but still there for the check at the end.
    std::filesystem::resize_file(computers->newHostPath().bytes + leftover.string(),
                                 room.staged * GiB);
    steps->on("Files.prepare", [room](PVMigrationEngineStep& step) {
        step.totalSize = room.needed * GiB;
        step.deletedSize = room.deleted * GiB;
        return Result<>();
    });

    const Completion outcome = run(*request);

    EXPECT_EQ(target->purged, room.purges);
    EXPECT_EQ(outcome.to, room.fits ? PVRequestState::AwaitingShove : PVRequestState::Canceled);
    EXPECT_EQ(codesOf(outcome.messages),
              room.fits ? std::vector<PVMigrationClientError>() : std::vector{OutOfSpace});
    // A refused run leaves the sandbox as it found it; one that fits has removed the leftover it
    // counted as room.
    EXPECT_EQ(files::exists(leftover), !room.fits);
    EXPECT_EQ(analytics->event("MigrationCompleted").isNone(), !room.fits);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, EngineSpace, Values(
    //                                needed free deleted purgeable staged after purges fits
    Room{"DeletedHomesCount",             10,   8,      3,        0,     0,    8, false, true},
    Room{"PurgeHelps",                    10,  12,      0,        4,     0,   12, true,  true},
    Room{"MorePurgeableThanFree",          5,   1,      0,        2,     0,    1, true,  false},
    Room{"LeftoversCount",                10,   4,      0,        0,     6,    4, false, true},
    Room{"LeftoversCountAfterAPurgeToo",  10,   4,      0,        2,     6,    4, true,  true}),
    [](const auto& test) { return test.param.name; });
// clang-format on

} // namespace
} // namespace portavo::test
