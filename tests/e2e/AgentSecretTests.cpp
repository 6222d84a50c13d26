// The secret that this computer shares with the agents of PCs, set as a setting in the file that
// every user may read: the daemon's start moves it where only root reads it, and a paired peer
// that asks for the files that held it gets nothing of it.

#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/PVHaulwayServer.h"
#include "networking/SessionTesting.h"
#include "networking/actions/PVNQarAction.h"
#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Preferences.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace portavo::test {
namespace {

constexpr std::string_view secret = "the-agents-secret-7d1f";

std::string hostContentsOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

/// The computer's files that hold the secret as it is.
std::vector<std::string> filesHoldingTheSecret(const HostPath& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.bytes))
        if (entry.is_regular_file() && !entry.is_symlink() &&
            hostContentsOf(entry.path()).contains(secret))
            found.push_back(entry.path().string());
    return found;
}

TEST(AgentSecret, SetAsASettingIsMovedAtTheDaemonsStartWhereNoOtherUserOrPeerReadsIt) {
    const TemporaryFolder folder;
    const HostPath root = folder.path() / "computer";
    must(sample::makeNewComputer(root));
    // As docs/pc-agent.md said to set it, beside a setting of another kind.
    const HostPath settings = root / "Library/Preferences/com.quinvo.portavo.plist";
    std::filesystem::create_directories(std::filesystem::path(settings.bytes).parent_path());
    std::ofstream(settings.bytes) << must(plist::serialize(Dictionary{
        {"WindowsAgentSessionSecret", std::string(secret)}, {"DisableIdleExit", false}}));
    ::chmod(settings.bytes.c_str(), 0644);
    // The platform's state as an earlier version left it: every user could list it.
    const HostPath state = root / "private/var/db/platform";
    std::filesystem::create_directories(state.bytes);
    ::chmod(state.bytes.c_str(), 0755);

    const auto said = std::make_shared<Guarded<std::string>>();
    Process daemon =
        must(Process::start({.program = installation::program("portavod"),
                             .arguments = {"--root", root.bytes},
                             .onOutput = [said](std::string_view bytes) {
                                 said->with([&](std::string& text) { text.append(bytes); });
                             }}));
    const bool listening = eventually([&] { return said->get().contains("listening"); }, 90s);
    daemon.signal(SIGTERM);
    daemon.wait();
    ASSERT_TRUE(listening) << said->get();

    EXPECT_THAT(filesHoldingTheSecret(root), testing::IsEmpty());
    struct stat status{};
    ASSERT_EQ(::stat(state.bytes.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0711U);

    const SystemRoot opened = must(SystemRoot::open(root));
    EXPECT_TRUE(Preferences::standard().value(PVWindowsAgentSessionSecretKey).isNone());
    EXPECT_EQ(Preferences::standard().value("DisableIdleExit"), Value(false));
    // What the PC pairs with.
    EXPECT_EQ(PVSystem_Daemon_Windows::agentSessionSecret(), secret);

    // A paired peer that copies the settings and the platform's state.
    const auto server = PVHaulwayServer::create("Served", "/");
    const auto session = PVNNetworkSession::create();
    const auto delegate = std::make_shared<RecordingDelegate>();
    const auto proxy = PVNetworkSourceProxy::create(session);
    Observation answering;
    serveAndConnectOverLoopback(*server, *session, delegate, 4, answering);
    ASSERT_TRUE(eventually([&] { return delegate->saw("active") || delegate->saw("failed"); }));
    ASSERT_TRUE(delegate->saw("active"));

    must(files::createFolders("/Users/Shared/Fetched/"));
    PVNQarAction preferences("/Library/Preferences", "/Users/Shared/Fetched/Preferences",
                             std::nullopt, {}, {});
    ASSERT_OK(proxy->sendAction(preferences));
    const std::string fetched =
        contentsOf("/Users/Shared/Fetched/Preferences/com.quinvo.portavo.plist");
    EXPECT_TRUE(fetched.contains("DisableIdleExit"));
    EXPECT_FALSE(fetched.contains(secret));
    PVNQarAction keychain("/private/var/db/platform", "/Users/Shared/Fetched/platform",
                          std::nullopt, {}, {});
    const auto copied = proxy->sendAction(keychain);
    ASSERT_FALSE(copied);
    EXPECT_THAT(copied.error().description(),
                testing::HasSubstr(std::string(PVNSourceRoot::withheldRefusal)));
    EXPECT_FALSE(files::isPresent("/Users/Shared/Fetched/platform"));
    session->closeActiveConnection();
    server->stop();
}

} // namespace
} // namespace portavo::test
