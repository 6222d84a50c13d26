#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/BootOnce.h"
#include "platform/security/Authorization.h"
#include "platform/security/KeyBag.h"
#include "platform/system/root/Preboot.h"
#include "platform/system/root/SystemRoot.h"
#include "service/DaemonServices.h"
#include "service/daemon/PVDUtilities_QPCClientConnection.h"
#include "service/protocol/MigrationUtilitiesEventsListener.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

namespace portavo::test {
namespace {

using Utilities = PVDUtilitiesProtocol;

class UtilitiesEvents final : public MigrationUtilitiesEventsListener, public Recorded {
public:
    void cumulativeDeletedFiles(std::uint64_t files, std::uint64_t bytes) override {
        add(fmt::format("deleted {} items, {} bytes", files, bytes));
    }
    void cumulativeOtherUsersSize(std::uint64_t size) override {
        add(fmt::format("counted {} bytes", size));
    }
};

/// Answers as it is told, and says when it has been asked.
class ScriptedBootOnce final : public BootOnce {
public:
    enum class Answer { Success, Failure, Never };
    explicit ScriptedBootOnce(Answer answer) : m_answer(answer) {}

    void request(const Path&, std::function<void(Result<void>)> completion) override {
        m_completion = std::move(completion);
        if (m_answer == Answer::Success)
            m_completion({});
        else if (m_answer == Answer::Failure)
            m_completion(fail(PlatformError::Failed, "The disk said no."));
        asked.set();
    }
    void answerLate() { m_completion({}); }

    Event asked;

private:
    Answer m_answer;
    std::function<void(Result<void>)> m_completion;
};

/// Answers each call with its own status, and remembers whom it was asked for.
class RecordingKeyBag final : public KeyBag {
public:
    std::int32_t unlockVolumeKeyBag(std::uint32_t user, const Data& accessControl) override {
        unlockedFor = user;
        unlockedWith.set(accessControl.bytes);
        return 17;
    }
    std::int32_t lockVolumeKeyBag(std::uint32_t user) override {
        lockedFor = user;
        return 23;
    }

    std::atomic<std::uint32_t> unlockedFor = 0;
    std::atomic<std::uint32_t> lockedFor = 0;
    Guarded<std::string> unlockedWith;
};

class UtilitiesEndpoint : public DaemonServices {
protected:
    void SetUp() override {
        DaemonServices::SetUp();
        connection = connect<MigrationUtilitiesEventsListener>(Utilities::serviceName, events);
        utilities = ipc::Proxy<Utilities>(connection);
    }
    void TearDown() override {
        BootOnce::replace(nullptr);
        KeyBag::replace(nullptr);
        DaemonServices::TearDown();
    }

    std::shared_ptr<UtilitiesEvents> events = std::make_shared<UtilitiesEvents>();
    std::shared_ptr<ipc::Connection> connection;
    ipc::Proxy<Utilities> utilities;
};

TEST_F(UtilitiesEndpoint, PrepareToShoveSucceedsOnlyWithBootOnceInTime) {
    const struct {
        const char* name;
        ScriptedBootOnce::Answer answer;
        bool prepared;
        const char* line;
    } cases[] = {
        {"answered", ScriptedBootOnce::Answer::Success, true, "Successful in setting boot-once"},
        {"refused", ScriptedBootOnce::Answer::Failure, false,
         "Unable to set boot-once - Error Domain=PlatformErrorDomain"},
        {"too late", ScriptedBootOnce::Answer::Never, false, "Unable to set boot-once - timedout"},
    };
    ASSERT_NO_FATAL_FAILURE(awaitShove());
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        ASSERT_OK(preboot::removeStartupFiles());
        const auto bootOnce = std::make_shared<ScriptedBootOnce>(tested.answer);
        BootOnce::replace(bootOnce);
        const LogCapture log;

        Event replied;
        std::atomic<bool> prepared = false;
        utilities.send<&Utilities::prepareToShove>([&](bool answer) {
            prepared = answer;
            replied.set();
        });
        ASSERT_TRUE(bootOnce->asked.waitFor(20s));
        if (tested.answer == ScriptedBootOnce::Answer::Never) {
            Clock::advance(6s);
            ASSERT_TRUE(replied.waitFor(20s));
            bootOnce->answerLate();
        }
        ASSERT_TRUE(replied.waitFor(20s));
        EXPECT_EQ(prepared, tested.prepared);
        EXPECT_TRUE(log.contains(tested.line)) << log.text();

        // The files are written whatever the boot-once request did.
        const std::string identifier = preboot::identifier().value();
        EXPECT_EQ(must(plist::read(preboot::migrationModeMarker(identifier))),
                  Value(Dictionary{{"MigrationMode", Value(1)}}));
        EXPECT_EQ(
            must(plist::read(preboot::bootFile(identifier))),
            Value(Dictionary{
                {"Kernel Cache", Value("boot\\System\\Library\\KernelCollections\\BootDrivers.kc")},
                {"Kernel Flags", Value("-migrationroot")}}));
        EXPECT_TRUE(preboot::isInMigrationMode());
    }
}

// The key bag's status goes back as it is, for the user id that the caller names.
TEST_F(UtilitiesEndpoint, KeyBagCallsAnswerTheStatusForTheNamedUser) {
    const auto keyBag = std::make_shared<RecordingKeyBag>();
    KeyBag::replace(keyBag);
    const LogCapture log;
    EXPECT_EQ(utilities.call<&Utilities::unlockVolumeKeybagForUID>(502u, Data{"local auth"}), 17);
    EXPECT_EQ(keyBag->unlockedFor, 502u);
    EXPECT_EQ(keyBag->unlockedWith.get(), "local auth");
    EXPECT_EQ(utilities.call<&Utilities::lockVolumeKeybagForUID>(503u), 23);
    EXPECT_EQ(keyBag->lockedFor, 503u);
    for (const char* line : {"Daemon is attempting to unlock the system now",
                             "Daemon unlocked the system with result [17]",
                             "Daemon is attempting to lock the system now",
                             "Daemon locked the system with result [23]"})
        EXPECT_TRUE(log.contains(line)) << line;
}

// The next start would put in place whatever waits, whatever its request's state, so only a
// request that has staged everything and awaits the restart may ask for it.
TEST_F(UtilitiesEndpoint, PrepareToShoveWritesNothingUnlessAMigrationAwaitsTheRestart) {
    const struct {
        const char* name;
        std::optional<PVRequestState> state;
    } cases[] = {
        {"no request", {}},
        {"running", PVRequestState::Standard},
        {"done", PVRequestState::Done},
        {"canceled", PVRequestState::Canceled},
        {"awaiting the restart", PVRequestState::AwaitingShove},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        if (tested.state) {
            if (!PVManager::currentRequest()) {
                ASSERT_NO_FATAL_FAILURE(awaitShove());
            }
            PVManager::currentRequest()->state.set(*tested.state);
        }
        const bool awaits = tested.state == PVRequestState::AwaitingShove;
        ASSERT_OK(preboot::removeStartupFiles());
        const auto bootOnce = std::make_shared<ScriptedBootOnce>(ScriptedBootOnce::Answer::Success);
        BootOnce::replace(bootOnce);
        const LogCapture log;
        EXPECT_EQ(utilities.call<&Utilities::prepareToShove>(), awaits);
        EXPECT_EQ(log.contains("Unable to prepare the restart: no migration awaits it"), !awaits)
            << log.text();
        EXPECT_EQ(bootOnce->asked.isSet(), awaits);
        EXPECT_EQ(preboot::isInMigrationMode(), awaits);
        EXPECT_EQ(files::isPresent(preboot::bootFile(*preboot::identifier())), awaits);
    }
}

TEST_F(UtilitiesEndpoint, PrepareToShoveFailsWithoutPrebootIdentifier) {
    ASSERT_NO_FATAL_FAILURE(awaitShove());
    ASSERT_OK(files::removeIfPresent(platformStatePath("PrebootIdentifier")));
    ASSERT_OK(files::removeIfPresent("/System/Volumes/Preboot"));
    putFile("/System/Volumes/Preboot", "no folder");
    const LogCapture log;
    EXPECT_EQ(utilities.call<&Utilities::prepareToShove>(), false);
    EXPECT_TRUE(log.contains("Unable to determine XVFS Preboot UUID."));
    EXPECT_TRUE(log.contains("Unsusccessful in writing the basesystem cookie"));
    EXPECT_TRUE(log.contains("Unsusccessful in writing the migration plist"));
    EXPECT_TRUE(log.contains("Successful in setting boot-once"));
}

TEST_F(UtilitiesEndpoint, OnlyAKnownAuthorizationWithTheRightDeletesThePreviousSystem) {
    putFile("/Previous System/Users/old/notes.txt", "old notes");
    putFile("/Previous System/Library/Preferences/a.plist", "<plist/>");
    const Data otherRight = must(authorization::create({"com.example.other"}));
    const struct {
        const char* name;
        Data authorization;
        const char* line;
    } refusals[] = {
        {"31 bytes", Data{std::string(31, 'a')}, "AuthRef couldn't be deserialized"},
        {"33 bytes", Data{std::string(33, 'a')}, "AuthRef couldn't be deserialized"},
        {"unknown", Data{std::string(32, 'a')}, "AuthRef couldn't be created"},
        {"another right", otherRight, "AuthRef didn't authorize the required rights."},
    };
    for (const auto& refused : refusals) {
        SCOPED_TRACE(refused.name);
        const LogCapture log;
        EXPECT_EQ(utilities.call<&Utilities::removePreviousSystemFolderWithAuthorization>(
                      refused.authorization),
                  false);
        EXPECT_TRUE(
            log.contains(std::string("portavod: <Security> Cleanup command; ") + refused.line));
        EXPECT_TRUE(files::isPresent("/Previous System/Users/old/notes.txt"));
    }

    const Data granted = must(authorization::create({"com.quinvo.portavo.cleanup"}));
    EXPECT_EQ(utilities.call<&Utilities::removePreviousSystemFolderWithAuthorization>(granted),
              true);
    EXPECT_FALSE(files::isPresent("/Previous System"));
    ASSERT_OK(authorization::free(granted));
    putFile("/Previous System/again.txt");
    EXPECT_EQ(utilities.call<&Utilities::removePreviousSystemFolderWithAuthorization>(granted),
              false);
}

TEST_F(UtilitiesEndpoint, DeletionStopsAtAnItemThatCannotGo) {
    putFile("/Previous System/Locked/kept.txt", "kept");
    const HostPath locked = computers.newHostPath() / "Previous System/Locked";
    ASSERT_TRUE(
        must(Process::run({.program = HostPath("/usr/bin/mount"),
                           .arguments = {"--bind", "-o", "ro", locked.bytes, locked.bytes}}))
            .succeeded());
    const auto endpoint = PVDUtilities_QPCClientConnection::createForUID(0);
    const LogCapture log;
    std::optional<bool> replied;
    endpoint->removePreviousSystemFolderWithReply([&](bool answer) { replied = answer; },
                                                  "/Previous System");
    EXPECT_EQ(replied, false);
    EXPECT_TRUE(log.contains("portavod: Cleanup command; Encountered an error cleaning up: "));
    EXPECT_TRUE(files::isPresent("/Previous System/Locked/kept.txt"));
    (void)Process::run({.program = HostPath("/usr/bin/umount"), .arguments = {locked.bytes}});
    endpoint->invalidate();
}

TEST_F(UtilitiesEndpoint, OtherUsersAreSizedOnlyWhenNamed) {
    putFile("/Users/nora/Documents/letter.txt", std::string(20000, 'x'), 0644, {501, 20});
    const auto none = utilities.call<&Utilities::obtainTotalSizeOfOtherUsersOnSystem>(
        true, std::vector<std::string>{"nobody-here"});
    ASSERT_OK(none);
    EXPECT_EQ(*none, std::tuple(std::uint64_t{0}, false));

    // A home that was never sized may not be sized now.
    const auto unsized = utilities.call<&Utilities::obtainTotalSizeOfOtherUsersOnSystem>(
        false, std::vector<std::string>{"nora"});
    ASSERT_OK(unsized);
    EXPECT_FALSE(std::get<1>(*unsized));

    const auto nora = utilities.call<&Utilities::obtainTotalSizeOfOtherUsersOnSystem>(
        true, std::vector<std::string>{"nora"});
    ASSERT_OK(nora);
    const auto [bytes, completed] = *nora;
    EXPECT_GT(bytes, 0u);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(
        eventually([&] { return events->contains(fmt::format("counted {} bytes", bytes)); }));
}

} // namespace
} // namespace portavo::test
