/*
 * Drives the daemon's customization service through a real connection and watches what it sends
 * back. Size queries are answered at once, here with none, and a size that can be found follows
 * later as an event. The fixture connects with a CustomizeEvents listener, which turns events into
 * lines of text; the tests send requests through the proxy on the same connection and then wait
 * for those lines or check that they are absent.
 */
#include "accounts/PVUser.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPathGrouping.h"
#include "paths/PVPaths.h"
#include "service/DaemonServices.h"
#include "service/daemon/PortavoDaemon.h"
#include "service/protocol/MigrationCustomizeEventsListener.h"
#include "service/protocol/PVDPCustomizeProtocol.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScannerDaemonClient.h"

namespace portavo::test {
namespace {

using Customize = PVDPCustomizeProtocol;

// The tests look these lines up by their exact wording, so a format changed here must change in
// them too. Events that no line is kept for are accepted and dropped.
class CustomizeEvents final : public MigrationCustomizeEventsListener, public Recorded {
public:
    void sizingCompletedForUserWithUUID(const std::optional<std::string>& uuid,
                                        const std::optional<ExcludablePaths>&,
                                        const PVSystemID& system) override {
        add(fmt::format("user {} of {}", uuid.value_or("?"), describe(system)));
    }
    void preliminarySizeForUserWithUUID(std::uint64_t, const std::optional<std::string>& uuid,
                                        const PVSystemID&) override {
        add(fmt::format("running size of {}", uuid.value_or("?")));
    }
    void preliminarySizeForPathGroup(std::uint64_t, std::uint64_t, PVPathGrouping,
                                     const PVSystemID&) override {}
    void pathingProgressFormatKey(const std::optional<std::string>&,
                                  const std::vector<std::string>&) override {}
    void sizingCompletedForPathGroup(PVPathGrouping grouping, const PVSystemID& system,
                                     std::uint64_t size) override {
        // The grouping is written as its number: a query for Applications shows up as "grouping 1
        // of" and the system's description.
        add(fmt::format("grouping {} of {}", static_cast<int>(grouping), describe(system)));
        groupingSize = size;
    }
    void preliminarySizeForComponent(std::uint64_t, std::int64_t, const PVSystemID&) override {}
    void sizingCompletedForComponent(std::int64_t, const PVSystemID&, std::uint64_t) override {
        // No identifier is kept, because the tests ask just whether such an event came at all.
        add("component");
    }
    void preliminarySizeForCustomPaths(std::uint64_t, PVWindowsCustomPathSizeType,
                                       const std::optional<std::string>&,
                                       const PVSystemID&) override {}
    void sizingCompletedForCustomPathType(PVWindowsCustomPathSizeType,
                                          const std::optional<std::string>&, const PVSystemID&,
                                          std::uint64_t) override {
        add("custom paths");
    }

    // An event may carry an empty system identifier, which must not be dereferenced. The tests
    // build their expected lines with this as well, so both sides spell a system alike.
    static std::string describe(const PVSystemID& system) {
        return system ? system->description() : "none";
    }

    // Atomic, since the event and the test that reads it may be on different threads.
    std::atomic<std::uint64_t> groupingSize = 0;
};

class CustomizeEndpoint : public DaemonServices {
protected:
    void SetUp() override {
        // First, because the computers and the connection used below belong to the base class.
        DaemonServices::SetUp();
        source = computers.oldSystem()->primaryIdentifier();
        destination = computers.newSystem()->primaryIdentifier();
        // The listener is handed over with the connection, so events are recorded from the first
        // request on.
        connection = connect<MigrationCustomizeEventsListener>(Customize::serviceName, events);
        customize = ipc::Proxy<Customize>(connection);
    }

    std::string sourceName() const { return CustomizeEvents::describe(source); }

    PVSystemID source;
    PVSystemID destination;
    // GoogleTest makes a new fixture for each test, so no test sees the lines of another.
    std::shared_ptr<CustomizeEvents> events = std::make_shared<CustomizeEvents>();
    std::shared_ptr<ipc::Connection> connection;
    ipc::Proxy<Customize> customize;
};

// Without a classifier or analyzer a query must still be answered, or its caller waits for ever.
TEST_F(CustomizeEndpoint, SizeQueriesWithoutClassifierOrAnalyzerAnswerNone) {
    // Asks all three size queries at one stage. Two things are checked for each: that an answer
    // came, and that it holds no size. A failed assertion leaves just this lambda, so the later
    // stages are still tried, and the trace names the stage.
    const auto askAll = [&](std::string_view when) {
        SCOPED_TRACE(when);
        // This query names no source system, unlike the two after it.
        const auto grouping = customize.call<&Customize::sizeForPathGroup>(
            PVPathGrouping::Applications, PVSystemID(), destination);
        ASSERT_OK(grouping);
        EXPECT_EQ(*grouping, std::nullopt);
        const auto component = customize.call<&Customize::sizeForComponent>(7, source, destination);
        ASSERT_OK(component);
        EXPECT_EQ(*component, std::nullopt);
        const auto customPaths = customize.call<&Customize::sizeForCustomPathType>(
            PVWindowsCustomPathSizeType::UserToUser, std::optional<std::string>("S-1-5-21"), source,
            destination);
        ASSERT_OK(customPaths);
        EXPECT_EQ(*customPaths, std::nullopt);
    };
    askAll("before the customization");
    // An identifier that matches no system must not leave the queries hanging either.
    customize.send<&Customize::initiateCustomizationOfSystem>(PVSystemID("no such system"));
    askAll("for a system that has gone");
    customize.send<&Customize::initiateCustomizationOfSystem>(source);
    askAll("for a computer, which has no analyzer");
    // None must hold for the events too: a size sent later would contradict the answers above.
    EXPECT_FALSE(events->contains("component"));
    EXPECT_FALSE(events->contains("custom paths"));
}

TEST_F(CustomizeEndpoint, GroupingSizeFollowsAsCallbackAndKeepsTheSourceScanned) {
    customize.send<&Customize::initiateCustomizationOfSystem>(source);
    const auto answer = customize.call<&Customize::sizeForPathGroup>(PVPathGrouping::Applications,
                                                                     source, destination);
    ASSERT_OK(answer);
    // None does not mean a size of zero here; the real one comes with the event awaited below.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(eventually([&] { return events->contains("grouping 1 of " + sourceName()); }));
    EXPECT_GT(events->groupingSize, 0u);
    // The state is a set of flags, and only the one for local volumes is tested; others may be set
    // beside it.
    EXPECT_TRUE(PortavoDaemon::sharedDaemon().requestedDaemonScannerState().get() &
                PVScanningLocalVolumes);
}

TEST_F(CustomizeEndpoint, EveryMigratableUserIsSizedOnceAndNothingAfterCancel) {
    customize.send<&Customize::initiateCustomizationOfSystem>(source);
    customize.send<&Customize::sizeAllUsersForSystem>(source, true);
    // Built from the users the system itself lists, in the wording of the recorder.
    std::vector<std::string> expected;
    for (const auto& user : computers.oldSystem()->allUsers()) {
        if (user->isMigratable())
            expected.push_back(
                fmt::format("user {} of {}", user->UUID().value_or("?"), sourceName()));
    }
    // Also guards the wait below, since all_of is true at once for an empty list.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(expected,
                                   [&](const auto& line) { return events->contains(line); });
    }));

    // Once cancelled, the sizing starts nothing that could send.
    customize.send<&Customize::cancelSizingForSystemID>(source);
    customize.send<&Customize::sizeAllUsersForSystem>(source, true);
    // The query is still answered after the cancel; that no event follows is checked at the end.
    ASSERT_OK(customize.call<&Customize::sizeForPathGroup>(PVPathGrouping::OtherFiles, source,
                                                           destination));
    // Begins the customization anew, after which sizing has to work again.
    customize.send<&Customize::initiateCustomizationOfSystem>(source);
    customize.send<&Customize::sizeAllUsersForSystem>(source, true);
    // Two is one line from before the cancel and one from after the new start. The request sent in
    // between must add none.
    ASSERT_TRUE(eventually([&] { return events->count(expected.front()) == 2; }));
    // Checked after a later sizing has come through, not straight after the query, when an event
    // might still be on its way.
    EXPECT_FALSE(events->contains("grouping 5 of " + sourceName()));
}

TEST_F(CustomizeEndpoint, BundleInformationComesFromEachSystem) {
    // One application that the source has and one that it lacks.
    const std::vector<std::string> paths{"/Applications/Sketchpad.app/", "/Applications/None.app/"};
    const auto answer =
        customize.call<&Customize::informationForBundlesAtPaths>(paths, source, destination);
    ASSERT_OK(answer);
    const auto& [onSource, onDestination] = *answer;
    // A bundle that is not found is left out of the answer, not listed with empty information: two
    // paths, one entry.
    ASSERT_EQ(onSource.size(), 1u);
    EXPECT_TRUE(onSource.begin()->first.contains("Sketchpad"));
    // The destination has neither application, which shows that the two systems are looked up
    // separately.
    EXPECT_TRUE(onDestination.empty());
    EXPECT_EQ(customize.call<&Customize::hasCustomPathsForSourceSystem>(source, destination),
              false);
}

TEST_F(CustomizeEndpoint, SubmissionHandsTheClassifierToTheManager) {
    customize.send<&Customize::initiateCustomizationOfSystem>(source);
    ASSERT_OK(customize.call<&Customize::sizeForPathGroup>(PVPathGrouping::Settings, source,
                                                           destination));
    // The manager is shared, so it must hold no path system yet; otherwise the wait below would
    // succeed without any submission.
    ASSERT_EQ(PVManager::sharedManager().pathSystem(), nullptr);
    customize.send<&Customize::submitMigrationRequest>(
        Dictionary{{"type", Value(2)}, {"requestUUID", Value("handed-over")}});
    // The submission brings no answer to wait for, so the manager is polled until the classifier
    // arrives.
    ASSERT_TRUE(eventually([] { return PVManager::sharedManager().pathSystem() != nullptr; }));
    // Shows that what arrived belongs to the customized system and not merely that something did.
    EXPECT_EQ(PVManager::sharedManager().pathSystem()->system()->primaryIdentifier(), source);
}

} // namespace
} // namespace portavo::test
