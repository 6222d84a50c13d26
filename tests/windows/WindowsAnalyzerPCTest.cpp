// The analysis of a PC whose test agent serves a sample PC from a network namespace of its own.

#include "platform/base/queues/Semaphore.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/FileDescriptor.h"
#include "platform/ipc/Connection.h"
#include "platform/system/root/SystemRoot.h"
#include "service/daemon/PVDCustomize_QPCClientConnection.h"
#include "service/protocol/MigrationCustomizeEventsListener.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "support/PCAgent.h"
#include "support/ScannedPC.h"
#include "support/Testing.h"
#include "windows/PVWindowsAnalyzer.h"
#include "windows/PVWindowsUser_Daemon.h"

#include <sys/socket.h>

namespace portavo::test {
namespace {

using SizeType = PVWindowsCustomPathSizeType;
using ::testing::ElementsAre;

// One value goes to both the serving agent and the fixture that connects to it, so the two sides
// cannot drift apart.
constexpr std::string_view secret = "analyzer-and-agent";

/// The test agent, on a link of this test's own.
class ServingPC : public PCAgent {
public:
    explicit ServingPC(const HostPath& pc)
        : PCAgent(pc, {.secret = secret, .link = "pva0", .subnet = "10.87.0."}) {}
};

// Keeps each running size as one line of type, bytes and the last four characters of the SID, or a
// dash when there is none: 8192 bytes of type 0 for a SID ending in 1001 becomes "0 8192 1001". A
// SID given here needs at least four characters, since the start of the substring is counted back
// from its end.
class Heard final : public PVWindowsAnalyzerPreliminaryCustomPathSizeCallback {
public:
    void preliminarySizeForCustomPaths(std::uint64_t size, SizeType type,
                                       const std::optional<std::string>& sid) override {
        lines.with([&](auto& heard) {
            heard.push_back(fmt::format("{} {} {}", static_cast<int>(type), size,
                                        sid ? sid->substr(sid->size() - 4) : "-"));
        });
    }
    Guarded<std::vector<std::string>> lines;
};

class WindowsAnalyzerOfAPC : public ScannedPCTest {
protected:
    WindowsAnalyzerOfAPC() : ScannedPCTest(secret) {}
};

// Builds one entry as the managed profile holds it. Each flag says whether its path is counted
// from a user's home, and the pair of flags selects the kind: true and false, as for Sketchpad
// below, makes a UserToSystem path.
Dictionary pathEntry(std::string source, bool sourceInHome, std::string target, bool targetInHome) {
    return {{"SourcePath", std::move(source)},
            {"SourcePathInUserHome", sourceInHome},
            {"TargetPath", std::move(target)},
            {"TargetPathInUserHome", targetInHome}};
}

TEST_F(WindowsAnalyzerOfAPC, SizesEveryKindOfCustomPathOnThePCOnce) {
    // The profile has to be in place before the analysis reads it. Its five entries cover the four
    // kinds, with two of the SystemToSystem kind, the second naming a folder that the PC does not
    // have.
    putFile(
        platformStatePath("managed/com.quinvo.portavo.plist"),
        must(plist::serialize(Dictionary{
            {"CustomBehavior",
             Array{Dictionary{
                 {"Context", "Windows"},
                 {"Paths",
                  Array{pc.customPath,
                        pathEntry("\\AppData\\Roaming\\Sketchpad", true, "/Library/Brushes", false),
                        pathEntry("D:\\Projects", false, "Projects", true),
                        pathEntry("C:\\Users\\Public", false, "/Users/Shared/Public", false),
                        pathEntry("C:\\Nothing", false, "/Nothing", false)}}}}}})),
        0644, {0, 0});
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);
    const auto analyzer = PVWindowsAnalyzer::create(source, PVSystem_Daemon::currentSystem());
    ASSERT_EQ(analyzer->system(), source);
    const auto heard = std::make_shared<Heard>();
    // Listener and log capture must both precede the first size query, since that query starts the
    // analysis and the running sizes are announced while it runs.
    analyzer->addPreliminaryCustomPathsSizeDelegate(heard);
    const LogCapture log;

    const auto anna = analyzer->userWithSID(pc.users[0].sid);
    const auto jose = analyzer->userWithSID(pc.users[1].sid);
    ASSERT_TRUE(anna && jose);
    // The 99 stands for no answer: if the callback had not run by the time the call returns, 99
    // would come back and fail the comparison. The callback writes to a local, so the answer has
    // to come within the call.
    const auto sizeOf = [&](SizeType type, const std::shared_ptr<PVUser>& user) {
        std::uint64_t answer = 99;
        analyzer->sizeOfCustomPathsType(type, user, [&](std::uint64_t size) { answer = size; });
        return answer;
    };
    EXPECT_EQ(sizeOf(SizeType::UserToUser, anna), 8u << 10);
    EXPECT_EQ(sizeOf(SizeType::UserToUser, jose), 4u << 10);
    EXPECT_EQ(sizeOf(SizeType::UserToSystem, anna), 8u << 10);
    // A kind that starts in a home has no size without a user, while a SystemToUser path is
    // answered with its 22 bytes without one.
    EXPECT_EQ(sizeOf(SizeType::UserToUser, nullptr), 0u);
    EXPECT_EQ(sizeOf(SizeType::SystemToUser, nullptr), 22u);
    EXPECT_EQ(sizeOf(SizeType::SystemToSystem, nullptr), 5u);

    const auto paths = analyzer->customPaths();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 5u);
    // A home's path keeps the size of the last user who had it.
    EXPECT_EQ(paths->at(0).size, 4u << 10);
    EXPECT_EQ(paths->at(4).size, 0u);
    EXPECT_TRUE(log.contains("Unable to get properties of custom path: C:\\Nothing"));
    // Lines come in the order of the profile, and within a path in the order of the users.
    // D:\Projects goes to a home, so its 22 bytes are announced for both users; C:\Users\Public
    // belongs to no user and shows a dash; C:\Nothing announces nothing. Seven lines after six
    // queries also show that the paths were measured once.
    EXPECT_THAT(heard->lines.get(), ElementsAre("0 8192 1001", "0 4096 1002", "1 8192 1001",
                                                "1 4096 1002", "3 22 1001", "3 22 1002", "2 5 -"));

    // Components are sized by the PC, after the analysis that has run already.
    Event sized;
    std::uint64_t pictures = 0;
    // The answer may come from another thread, so the test waits. The size is stored before the
    // event is set, which makes it readable once the wait returns.
    analyzer->sizeOfComponent(2, [&](std::uint64_t size) {
        pictures = size;
        sized.set();
    });
    ASSERT_TRUE(sized.waitFor(20s));
    EXPECT_EQ(pictures, 256u << 10);
    EXPECT_EQ(heard->lines.get().size(), 7u);
}

/// What the customization endpoint tells the assistant of custom paths, as lines.
class CustomPathEvents final : public MigrationCustomizeEventsListener {
public:
    // The interface asks for these too; they stay empty so that the recorded lines hold custom
    // path events alone.
    void sizingCompletedForUserWithUUID(const std::optional<std::string>&,
                                        const std::optional<ExcludablePaths>&,
                                        const PVSystemID&) override {}
    void preliminarySizeForUserWithUUID(std::uint64_t, const std::optional<std::string>&,
                                        const PVSystemID&) override {}
    void preliminarySizeForPathGroup(std::uint64_t, std::uint64_t, PVPathGrouping,
                                     const PVSystemID&) override {}
    void pathingProgressFormatKey(const std::optional<std::string>&,
                                  const std::vector<std::string>&) override {}
    void sizingCompletedForPathGroup(PVPathGrouping, const PVSystemID&, std::uint64_t) override {}
    void preliminarySizeForComponent(std::uint64_t, std::int64_t, const PVSystemID&) override {}
    void sizingCompletedForComponent(std::int64_t, const PVSystemID&, std::uint64_t) override {}
    void preliminarySizeForCustomPaths(std::uint64_t size, SizeType,
                                       const std::optional<std::string>& sid,
                                       const PVSystemID&) override {
        add(fmt::format("running {} {}", size, sid ? sid->substr(sid->size() - 4) : "-"));
    }
    void sizingCompletedForCustomPathType(SizeType, const std::optional<std::string>& sid,
                                          const PVSystemID&, std::uint64_t size) override {
        add(fmt::format("sized {} {}", size, sid ? sid->substr(sid->size() - 4) : "-"));
    }

    void add(std::string line) {
        lines.with([&](auto& heard) { heard.push_back(std::move(line)); });
    }
    Guarded<std::vector<std::string>> lines;
};

// A query for a user that the PC lacks is answered at once and must leave nothing registered:
// each listener left behind would send every later running size to the assistant once more.
TEST_F(WindowsAnalyzerOfAPC, TheCustomizationEndpointSizesCustomPathsOnceAfterUnknownUsers) {
    putFile(platformStatePath("managed/com.quinvo.portavo.plist"),
            must(plist::serialize(Dictionary{
                {"CustomBehavior",
                 Array{Dictionary{{"Context", "Windows"}, {"Paths", Array{pc.customPath}}}}}})),
            0644, {0, 0});
    ServingPC agent(pcHost);
    const auto source = connectedPC();
    ASSERT_TRUE(source);

    // The endpoint as the daemon serves it, on one end of a socket pair.
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    const auto served = ipc::Connection::createAccepted(FileDescriptor(sockets[0]));
    const auto assistant = ipc::Connection::createAccepted(FileDescriptor(sockets[1]));
    const auto events = std::make_shared<CustomPathEvents>();
    // The receiving object is set before resume, and the endpoint is likewise exported before its
    // side resumes, so no message can arrive with nobody to take it.
    assistant->setExportedObject<MigrationCustomizeEventsListener>(events);
    assistant->resume();
    const auto endpoint = PVDCustomize_QPCClientConnection::create();
    endpoint->exportOn(*served);
    endpoint->setQpcConnection(served);
    served->resume();

    const PVSystemID id = source->primaryIdentifier();
    endpoint->initiateCustomizationOfSystem(id);
    ASSERT_TRUE(endpoint->windowsAnalyzer());
    // Tells three outcomes apart: no value when the callback has not run, 99 when it ran without a
    // size, and otherwise the size itself. An unknown user must give a real 0.
    const auto sizeFor = [&](const std::string& sid) {
        std::optional<std::uint64_t> answer;
        endpoint->sizeForCustomPathType(
            SizeType::UserToUser, sid, id, PVSystemID(),
            [&](const std::optional<std::uint64_t>& size) { answer = size.value_or(99); });
        return answer;
    };
    EXPECT_EQ(sizeFor("S-1-5-21-0-0-0-4040"), 0u);
    EXPECT_EQ(sizeFor("S-1-5-21-0-0-0-4041"), 0u);
    EXPECT_EQ(sizeFor(pc.users[0].sid), 8u << 10);
    // Waits for three or more, not exactly three, so that surplus lines reach the comparison below
    // and show up there.
    ASSERT_TRUE(eventually([&] { return events->lines.get().size() >= 3; }));
    // Anything sent twice would have come by now, on the one serial queue of the connection.
    std::this_thread::sleep_for(200ms);
    // Asking for the first user alone still brings the running size of the second, because the
    // analysis measures the path for both users. The final size is sent just for the user asked
    // about.
    EXPECT_THAT(events->lines.get(),
                ElementsAre("running 8192 1001", "running 4096 1002", "sized 8192 1001"));

    endpoint->invalidate();
    served->invalidate();
    assistant->invalidate();
}

} // namespace
} // namespace portavo::test
