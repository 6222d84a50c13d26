// The agent of a PC, for the tests of a migration from one (docs/pc-agent.md):
//
//     portavo-pcagent --pc DIR --name NAME [--secret SECRET] [--profile FILE] [--pace MS]
//                     [--cut-at LABEL --cut-link LINK (--cut-for MS | --cut-by-target yes)]
//
// It serves the PC folder DIR (made by "portavo-sample pc") under the service name NAME on every
// interface, announcing version 2.4.1.0, and pairs by SECRET, or else by the code, which it
// takes as right. FILE, a property list, is sent as the profile instead of the folder's own.
// With MS, a component copy waits that many milliseconds before each item.
// With LABEL, it tells each of its events and takes its own end of the link LINK down for MS
// milliseconds at the event of that label (of each, when --cut-at comes more than once;
// rig/pcagent/PCAgent.h lists the labels), or with --cut-by-target yes waits there until the
// test has taken the other end down.
// It prints "serving PORT" once it advertises, and a line for each request and message of the
// target. It runs until SIGTERM, SIGINT or SIGHUP, which withdraw the advertisement. Its own
// identity and key lie in a folder of its own below TMPDIR (or "/tmp"), which goes when it ends.

#include "networking/PVHaulwaySSL.h"
#include "networking/PVHaulwayServer.h"
#include "networking/PVNNetworkCapabilities.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/session/PVNIdentity.h"
#include "platform/base/Format.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Anchor.h"
#include "rig/pcagent/PCAgent.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>

using namespace portavo;

namespace {

std::mutex printing;

void say(std::string_view line) {
    std::lock_guard lock(printing);
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

/// The agent's own state, never on the PC's disks: a folder of its own below the temporary
/// folder, removed when the agent ends.
class StateFolder {
public:
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;
    ~StateFolder() { remove(); }

    static std::unique_ptr<StateFolder> make() {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) {
            fmt::print(stderr, "portavo-pcagent: no temporary folder: {}\n", error.message());
            return nullptr;
        }
        std::string pattern = (temporary / "portavo-pcagent-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            fmt::print(stderr, "portavo-pcagent: {}\n",
                       Error::posix(errno, "mkdtemp").description());
            return nullptr;
        }
        return std::unique_ptr<StateFolder>(new StateFolder(std::move(pattern)));
    }

    const std::string& path() const { return m_path; }

    void remove() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }

private:
    explicit StateFolder(std::string path) : m_path(std::move(path)) {}

    std::string m_path;
};

std::string littleEndian(std::uint64_t number) {
    std::string bytes;
    for (int index = 0; index < 8; ++index)
        bytes.push_back(static_cast<char>(number >> (index * 8) & 0xff));
    return bytes;
}

} // namespace

int main(int count, char** arguments) {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    std::span<char*> given(arguments + 1, count - 1);
    std::optional<std::string> pc;
    std::string name = "PC";
    std::optional<std::string> secret;
    std::optional<std::string> profileFile;
    Seconds pace(0);
    std::optional<test::PCAgentHandler::Cut> cut;
    const auto planCut = [&]() -> test::PCAgentHandler::Cut& {
        if (!cut)
            cut.emplace(test::PCAgentHandler::Cut{.at = {}, .link = {}, .lasting = Seconds(15)});
        return *cut;
    };
    for (std::size_t index = 0; index + 1 < given.size(); index += 2) {
        const std::string_view option = given[index];
        if (option == "--pc")
            pc = given[index + 1];
        else if (option == "--name")
            name = given[index + 1];
        else if (option == "--secret")
            secret = given[index + 1];
        else if (option == "--profile")
            profileFile = given[index + 1];
        else if (option == "--pace")
            pace = Seconds(std::strtod(given[index + 1], nullptr) / 1000.0);
        else if (option == "--cut-at")
            planCut().at.emplace_back(given[index + 1]);
        else if (option == "--cut-link")
            planCut().link = given[index + 1];
        else if (option == "--cut-by-target")
            planCut().byTarget = std::string_view(given[index + 1]) == "yes";
        else if (option == "--cut-for")
            planCut().lasting = Seconds(std::strtod(given[index + 1], nullptr) / 1000.0);
    }
    if (!pc) {
        fmt::print(stderr, "Usage: portavo-pcagent --pc DIR --name NAME [--secret SECRET] "
                           "[--profile FILE] [--pace MS] [--cut-at LABEL --cut-link LINK "
                           "(--cut-for MS | --cut-by-target yes)]\n");
        return 2;
    }
    const std::unique_ptr<StateFolder> state = StateFolder::make();
    if (!state)
        return EXIT_FAILURE;
    auto top = files::Anchor::create("/", HostPath(state->path()));
    if (!top) {
        fmt::print(stderr, "portavo-pcagent: {}\n", top.error().description());
        return EXIT_FAILURE;
    }
    auto disks = files::Anchor::create("/PC", HostPath(*pc));
    if (!disks) {
        fmt::print(stderr, "portavo-pcagent: {}\n", disks.error().description());
        return EXIT_FAILURE;
    }
    std::optional<Value> profile;
    if (profileFile) {
        std::ifstream file(*profileFile);
        std::stringstream xml;
        xml << file.rdbuf();
        auto read = plist::parse(xml.str());
        if (!read) {
            fmt::print(stderr, "portavo-pcagent: {}\n", read.error().description());
            return EXIT_FAILURE;
        }
        profile = std::move(*read);
    }
    auto identity = PVHaulwaySSL::identity();
    if (!identity) {
        fmt::print(stderr, "portavo-pcagent: {}\n", identity.error().description());
        return EXIT_FAILURE;
    }
    auto observation = notifications::observe("NMV3_TRUST", [](const Dictionary& info) {
        const std::uint64_t code = lookUp(info, "Passcode").asUnsigned().value_or(0);
        say("trust");
        std::thread([code] { PVHaulwaySSL::userRespondedToPasscode(code); }).detach();
    });

    const std::string key = (*identity)->keyDigest();
    auto server = PVHaulwayServer::create(
        name,
        {{PVNETINFO_NAME, name},
         {PVNETINFO_VERSION, std::to_string(PVNetworkProtocolCurrentVersion)},
         {PVNETINFO_CLIENTVERSION, std::string(test::PCAgentHandler::version)},
         {PVNETINFO_PC, "1"},
         {PVNETINFO_CASESENSITIVE, "0"},
         {PVNETINFO_CAPABILITIES, littleEndian(PVNNetworkCapabilities::localCapabilities())},
         {PVNETINFO_KEY, key},
         {PVNETINFO_UUID, PVNServerUUIDForKey(key)}},
        std::make_shared<test::PCAgentHandler>("/PC", say, profile, pace, cut));
    server->setSecretPassword(secret);
    server->setStatusBlock([](const PVHaulwayServer::Status& status) {
        if (status.text)
            fmt::print(stderr, "portavo-pcagent: {}\n", *status.text);
    });
    server->start();
    if (!server->isServing())
        return EXIT_FAILURE;
    say(fmt::format("serving {}", server->port()));
    int signal = 0;
    sigwait(&ending, &signal);
    server->stop();
    state->remove();
    std::_Exit(EXIT_SUCCESS);
}
