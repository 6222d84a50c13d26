#include "platform/base/Guarded.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/files/Files.h"
#include "platform/files/Resolve.h"
#include "platform/ipc/Proxy.h"
#include "platform/ipc/Socket.h"
#include "platform/security/Entitlements.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/Preboot.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Builder.h"
#include "rig/sample/Computers.h"
#include "service/client/PVDaemonLauncher.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/MigratableEventsListener.h"
#include "service/protocol/PVDPScannerProtocol.h"
#include "service/protocol/PVDProgressProtocol.h"
#include "support/RecordingListener.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <thread>

namespace portavo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t setupAccountUid = 248;
constexpr std::uint32_t ordinaryUid = 501;

/// The daemon's idle period, and time to spare.
constexpr Seconds idleExitLimit = 50s;

const std::vector<std::string> allServices = {"SelectSource", "Progress", "Customize",
                                              "RDUtils",      "Debug",    "MigrateFrom"};

/// Whether SIGTERM waits to be taken by the process, as it does while the process is stopped.
bool hasPendingSigterm(int process) {
    std::ifstream status(fmt::format("/proc/{}/status", process));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    }
    return false;
}

/// A daemon process on a fresh sample computer, which this process has opened as "/" too.
class DaemonServices : public ::testing::Test {
protected:
    DaemonServices()
        : m_computer(must(sample::makeNewComputer(m_folder.path() / "new"))),
          m_root(must(SystemRoot::open(m_folder.path() / "new"))) {
        // Other users must reach the root, as they reach a real computer's.
        std::filesystem::permissions(m_folder.path().bytes, std::filesystem::perms(0755));
        must(sample::Builder("/").addAccount(
            {"_onsetupuser", "First-Start Setup", setupAccountUid}));
        entitle(knocker(), true);
        entitle(HostPath(std::filesystem::read_symlink("/proc/self/exe").string()), true);
    }

    static HostPath knocker() { return installation::program("portavo-knock"); }
    static void entitle(const HostPath& program, Value value) {
        must(entitlements::set(program, kPVDaemonConnectionEntitlementName, std::move(value)));
    }

    void startDaemon() { ASSERT_OK(m_launcher.ensureDaemon()); }

    /// Which services let the program in, run as that user.
    std::map<std::string, bool> knock(std::uint32_t user, std::vector<std::string> services,
                                      bool submits = false, HostPath program = knocker()) const {
        std::vector<std::string> arguments{"--root", hostPath().bytes};
        if (submits)
            arguments.emplace_back("--submit");
        arguments.insert(arguments.end(), services.begin(), services.end());
        std::string output;
        const auto ended =
            must(Process::run({.program = program,
                               .arguments = arguments,
                               .onOutput = [&](std::string_view bytes) { output.append(bytes); },
                               .runAs = files::Owner{user, 20}},
                              60s));
        EXPECT_TRUE(ended.succeeded()) << output;
        std::map<std::string, bool> answers;
        for (const std::string& service : services)
            answers[service] = output.contains(service + " accepted");
        return answers;
    }

    HostPath hostPath() const { return m_folder.path() / "new"; }
    static std::string daemonLog() { return contentsOf("/private/var/log/portavo.log"); }
    static bool logContains(std::string_view line) {
        return eventually([&] { return daemonLog().contains(line); });
    }

    TemporaryFolder m_folder;
    sample::Computer m_computer;
    SystemRoot m_root;
    PVDaemonLauncher m_launcher{{.root = hostPath()}};
};

TEST_F(DaemonServices, OnlyAProgramEntitledWithTrueGetsIn) {
    startDaemon();
    // The entitlement belongs to the executable, so a copy stands for a program of its own.
    const HostPath copy = m_folder.path() / "bin/knock-copy";
    std::filesystem::create_directories((m_folder.path() / "bin").bytes);
    std::filesystem::create_directory_symlink(
        std::filesystem::path(knocker().bytes).parent_path().parent_path() / "lib",
        (m_folder.path() / "lib").bytes);
    std::filesystem::copy_file(knocker().bytes, copy.bytes);
    for (const Value& value : {Value(), Value(false), Value("true"), Value(0)}) {
        entitle(copy, value);
        EXPECT_FALSE(knock(0, {"SelectSource"}, false, copy)["SelectSource"]);
    }
    EXPECT_TRUE(
        logContains("portavod: <Security> Rejecting connection due to lack of entitlement."));

    entitle(copy, true);
    EXPECT_TRUE(knock(0, {"SelectSource"}, false, copy)["SelectSource"]);
}

TEST_F(DaemonServices, EachUserReachesOnlyTheServicesMeantForThem) {
    startDaemon();
    // Customize and MigrateFrom are for the privileged; Debug answers nothing but its own
    // protocol, so it never answers the question that a knock asks.
    const std::map<std::string, bool> privileged = {{"SelectSource", true}, {"Progress", true},
                                                    {"Customize", true},    {"RDUtils", true},
                                                    {"Debug", false},       {"MigrateFrom", true}};
    std::map<std::string, bool> ordinary = privileged;
    ordinary["Customize"] = ordinary["MigrateFrom"] = false;
    EXPECT_EQ(knock(0, allServices), privileged);
    EXPECT_EQ(knock(setupAccountUid, allServices), privileged);
    EXPECT_EQ(knock(ordinaryUid, allServices), ordinary);

    const std::string log = daemonLog();
    EXPECT_THAT(log, HasSubstr("portavod: <Security> Migration Customization requires "
                               "privileged caller."));
    EXPECT_THAT(log, HasSubstr("portavod: <Security> Debug mode requires privileged caller."));
    EXPECT_THAT(
        log, HasSubstr("portavod: <Security> Migration Server mode requires privileged caller."));
    EXPECT_THAT(log, HasSubstr("portavod: New connection for Customization"));
    EXPECT_THAT(log, HasSubstr("portavod: New connection for Migrate From"));
    EXPECT_THAT(log, HasSubstr("portavod: New connection for Debug"));
}

TEST_F(DaemonServices, SetupAccountIsPrivilegedButNoDebugger) {
    startDaemon();
    knock(setupAccountUid, {"Customize", "MigrateFrom", "Debug"});
    EXPECT_TRUE(logContains("portavod: <Security> Debug mode requires privileged caller."));
    const std::string log = daemonLog();
    EXPECT_THAT(log, Not(HasSubstr("Migration Customization requires privileged caller.")));
    EXPECT_THAT(log, Not(HasSubstr("Migration Server mode requires privileged caller.")));
}

TEST_F(DaemonServices, OrdinaryUserCannotSubmitThroughAnyService) {
    startDaemon();
    EXPECT_EQ(knock(ordinaryUid, {"SelectSource", "Progress", "RDUtils"}, true),
              (std::map<std::string, bool>{
                  {"SelectSource", true}, {"Progress", true}, {"RDUtils", true}}));
    // One refusal for each service, in that service's words.
    for (const auto* service : {"PVDSystemScanner", "PVDProgress", "PVDUtilities"})
        EXPECT_TRUE(logContains(fmt::format("portavod: <Security> submitMigrationRequest requires "
                                            "privileged caller: <{}_QPCClientConnection pid ",
                                            service)))
            << service << "\n"
            << daemonLog();
    EXPECT_FALSE(files::exists("/Library/Portavo/Queue"));

    knock(0, {"Progress"}, true);
    EXPECT_TRUE(eventually([] { return files::exists("/Library/Portavo/Queue"); }));
}

/// Writes down what a SelectSource service tells its client.
class SourceEvents : public MigratableEventsListener {
public:
    Guarded<std::vector<Dictionary>> appeared;

    void systemAppeared(const Dictionary& system) override {
        appeared.with([&](auto& all) { all.push_back(system); });
    }
    void systemDisappeared(const Dictionary&) override {}
    void systemChanged(const Dictionary&) override {}
    void requestUIFocusOnSystem(const PVSystemID&) override {}
};

TEST_F(DaemonServices, NewSourceClientHearsOfThisComputerUnasked) {
    startDaemon();
    const auto events = std::make_shared<SourceEvents>();
    const auto connection = ipc::Connection::createPrivileged(PVDPScannerProtocol::serviceName);
    connection->setExportedObject<MigratableEventsListener>(events);
    connection->resume();

    EXPECT_TRUE(eventually([&] {
        const auto appeared = events->appeared.get();
        return !appeared.empty() && appeared.front().contains("representedClass");
    }));

    const ipc::Proxy<PVDPScannerProtocol> scanner(connection);
    scanner.send<&PVDPScannerProtocol::requestScannerState>(std::uint64_t{0x21});
    EXPECT_TRUE(logContains("portavod: Transitioning scanner request from Nothing to Network "
                            "Migration Sources (Drals & PCs), and Local Volumes."));
    // Scanning of local volumes now runs, since this client asks for it.
    EXPECT_TRUE(eventually([&] {
        const auto state = scanner.call<&PVDPScannerProtocol::actualScannerState>();
        return state && (*state & 0x1) != 0;
    }));
}

TEST_F(DaemonServices, PluggedInComputerReachesTheClientWithItsAccounts) {
    const auto old = must(sample::makeOldComputer(m_folder.path() / "old"));
    PVDaemonLauncher launcher({.root = hostPath(), .volumes = {m_folder.path() / "old"}});
    ASSERT_OK(launcher.ensureDaemon());
    const auto events = std::make_shared<SourceEvents>();
    const auto connection = ipc::Connection::createPrivileged(PVDPScannerProtocol::serviceName);
    connection->setExportedObject<MigratableEventsListener>(events);
    connection->resume();
    const ipc::Proxy<PVDPScannerProtocol> scanner(connection);
    scanner.send<&PVDPScannerProtocol::requestScannerState>(std::uint64_t{0x1});

    PVSystemID source;
    ASSERT_TRUE(eventually([&] {
        for (const Dictionary& system : events->appeared.get()) {
            const auto found = system.find("volumeName");
            if (found != system.end() && found->second == Value(old.volumeName))
                source = coding::decode<PVSystemID>(system.at("primaryIdentifier"));
        }
        return source.has_value();
    }));

    const auto users = must(scanner.call<&PVDPScannerProtocol::allUsersForSystem>(source));
    EXPECT_THAT(users, Contains(testing::Contains(
                           std::pair<const std::string, Value>("name", Value("anna")))));
    const std::string password = old.account("anna").password;
    // Nobody named anna holds a secure token on this computer.
    EXPECT_EQ(must(scanner.call<&PVDPScannerProtocol::validatePassword>(password, "anna", source)),
              std::tuple(true, false));
    // A failure waits a while: ServiceAccess.FailedPasswordCheckWaitsAndIsLoggedWithoutThePassword
    // drives the clock through it.
    EXPECT_FALSE(must(scanner.call<&PVDPScannerProtocol::validateFDEPassword>(password, source)));
    EXPECT_TRUE(must(scanner.call<&PVDPScannerProtocol::allGroupsForSystem>(PVSystemID())).empty());
}

TEST_F(DaemonServices, ScanningFollowsWhatTheLiveClientsAskFor) {
    startDaemon();
    const auto connect = [] {
        auto connection = ipc::Connection::createPrivileged(PVDPScannerProtocol::serviceName);
        connection->setExportedObject<MigratableEventsListener>(std::make_shared<SourceEvents>());
        connection->resume();
        return connection;
    };
    auto first = connect();
    auto second = connect();
    const auto scannerState = [&] {
        return must(ipc::Proxy<PVDPScannerProtocol>(first)
                        .call<&PVDPScannerProtocol::actualScannerState>());
    };
    ipc::Proxy<PVDPScannerProtocol>(first).send<&PVDPScannerProtocol::requestScannerState>(
        std::uint64_t{0x1});
    ipc::Proxy<PVDPScannerProtocol>(second).send<&PVDPScannerProtocol::requestScannerState>(
        std::uint64_t{0x41});
    EXPECT_TRUE(eventually([&] { return scannerState() == 0x41; })) << scannerState();

    second->invalidate();
    EXPECT_TRUE(eventually([&] { return scannerState() == 0x1; })) << scannerState();
}

/// A Progress client that writes down what it hears. A client must export a listener: one that
/// exports nothing is hung up on by the first event it is sent.
struct ProgressClient {
    ProgressClient() {
        connection->setExportedObject<MigrationProgressEventsListener>(listener);
        connection->resume();
    }

    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::shared_ptr<ipc::Connection> connection =
        ipc::Connection::createPrivileged(PVDProgressProtocol::serviceName);
    ipc::Proxy<PVDProgressProtocol> proxy{connection};
};

TEST_F(DaemonServices, MigrationIsFollowedThroughTheRestartToItsAcknowledgement) {
    must(sample::makeOldComputer(m_folder.path() / "old"));
    PVDaemonLauncher launcher({.root = hostPath(), .volumes = {m_folder.path() / "old"}});
    ASSERT_OK(launcher.ensureDaemon());

    const auto events = std::make_shared<SourceEvents>();
    const auto sources = ipc::Connection::createPrivileged(PVDPScannerProtocol::serviceName);
    sources->setExportedObject<MigratableEventsListener>(events);
    sources->resume();
    ipc::Proxy<PVDPScannerProtocol>(sources).send<&PVDPScannerProtocol::requestScannerState>(
        std::uint64_t{0x1});
    ASSERT_TRUE(eventually([&] { return events->appeared.get().size() >= 2; }));
    const auto appeared = events->appeared.get();

    auto progress = std::make_unique<ProgressClient>();
    progress->proxy.send<&PVDProgressProtocol::submitMigrationRequest>(
        Dictionary{{"type", 2},
                   {"requestUUID", "5D1C5D8E-7B7A-4C4B-9C71-2F6B1E0E0A11"},
                   {"targetSystem", appeared[0].at("longTermIdentifier")},
                   {"sourceSystem", appeared[1].at("longTermIdentifier")}});
    // A computer's migration waits for its restart.
    ASSERT_TRUE(eventually(
        [&] {
            const auto done =
                progress->proxy.call<&PVDProgressProtocol::isEngineDoneWithRequestReplyBlock>();
            return done && std::get<0>(*done);
        },
        120s));
    const auto done =
        must(progress->proxy.call<&PVDProgressProtocol::isEngineDoneWithRequestReplyBlock>());
    EXPECT_EQ(std::get<1>(done), PVRequestState::AwaitingShove);
    EXPECT_TRUE(std::get<2>(done));
    EXPECT_THAT(progress->listener->states.get(), Contains(PVEngineState::Running));
    EXPECT_EQ(must(progress->proxy.call<&PVDProgressProtocol::getAllEstablishedConnections>()),
              std::nullopt);
    EXPECT_TRUE(logContains("getAllEstablishedConnections: ERROR: Requesting established "
                            "connections list for non-network source"));

    // What the directory utilities will leave for the restart.
    putFile(preboot::migrationModeMarker(*preboot::identifier()), "");
    progress.reset();
    ASSERT_OK(launcher.restart());

    progress = std::make_unique<ProgressClient>();
    // The services open only once the request in flight has been taken up again.
    const auto resumed = must(progress->proxy.call<&PVDProgressProtocol::currentMigrationState>());
    EXPECT_EQ(std::get<0>(resumed), PVRequestType::Traditional);
    EXPECT_NE(std::get<1>(resumed), PVEngineState::Idle);
    ASSERT_TRUE(eventually(
        [&] {
            const auto completions = progress->listener->completions.get();
            return !completions.empty() && completions.back().to == PVRequestState::Done;
        },
        120s));
    // A client that comes now hears of the completion before anything else.
    const ProgressClient late;
    ASSERT_TRUE(eventually([&] { return !late.listener->completions.get().empty(); }));
    EXPECT_EQ(late.listener->completions.get().front().from, PVRequestState::Unknown);
    EXPECT_EQ(late.listener->completions.get().front().to, PVRequestState::Done);
    progress->proxy.send<&PVDProgressProtocol::acknowledgeCompletedRequest>();
    EXPECT_TRUE(eventually([&] {
        const auto states = progress->listener->states.get();
        return !states.empty() && states.back() == PVEngineState::Idle;
    }));
    // Each change is heard once, though the engine's listeners are told of it as well.
    const auto states = progress->listener->states.get();
    EXPECT_TRUE(std::ranges::adjacent_find(states) == states.end())
        << testing::PrintToString(states);
    EXPECT_TRUE(eventually([] {
        const auto history = files::list("/Library/Portavo/History/");
        return history && !history->empty();
    }));
}

TEST_F(DaemonServices, ProgressAnswersWithoutARequest) {
    startDaemon();
    const ProgressClient client;
    const auto& progress = client.proxy;

    const auto state = must(progress.call<&PVDProgressProtocol::currentMigrationState>());
    EXPECT_EQ(state, std::tuple(PVRequestType{0}, PVEngineState::Idle, PVRequestState{0}));
    const auto done =
        must(progress.call<&PVDProgressProtocol::isEngineDoneWithRequestReplyBlock>());
    EXPECT_FALSE(std::get<0>(done));
    EXPECT_FALSE(std::get<2>(done));
    const auto interfaces = must(progress.call<&PVDProgressProtocol::networkInterfacesAvailable>());
    EXPECT_EQ(interfaces, std::tuple(std::nullopt, PVConnectionMethod::None));
    EXPECT_EQ(must(progress.call<&PVDProgressProtocol::getAllEstablishedConnections>()),
              std::nullopt);
    EXPECT_TRUE(logContains("getAllEstablishedConnections: ERROR: No migrationRequest"));

    const auto attributes = must(progress.call<&PVDProgressProtocol::getCurrentSystemAttributes>());
    EXPECT_EQ(std::get<0>(attributes), m_computer.name);
    EXPECT_TRUE(std::get<1>(attributes));
}

TEST_F(DaemonServices, BadCallClosesThatConnectionOnly) {
    startDaemon();
    const ProgressClient healthy;
    const auto faulty = ipc::Connection::createPrivileged(PVDProgressProtocol::serviceName);
    const Event invalidated;
    faulty->setInvalidationHandler([invalidated] { invalidated.set(); });
    faulty->resume();

    // An operation that the service does not have.
    ipc::Proxy<MigratableEventsListener>(faulty).send<&MigratableEventsListener::systemAppeared>(
        Dictionary());
    EXPECT_TRUE(invalidated.waitFor(20s));
    EXPECT_OK(healthy.proxy.call<&PVDProgressProtocol::copiedUsers>());
}

TEST_F(DaemonServices, SignalEndsTheDaemonWithItsNumber) {
    startDaemon();
    ASSERT_TRUE(m_launcher.daemon());
    m_launcher.daemon()->signal(SIGTERM);
    const auto ended = m_launcher.daemon()->waitFor(60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, SIGTERM);
    EXPECT_FALSE(ended->bySignal);
}

TEST_F(DaemonServices, DaemonExitsOnceIdleAfterItsLastClient) {
    startDaemon();
    knock(0, {"Progress"});
    const auto ended = m_launcher.daemon()->waitFor(idleExitLimit);
    ASSERT_TRUE(ended) << "still running";
    EXPECT_TRUE(ended->succeeded());
    EXPECT_THAT(daemonLog(), HasSubstr("portavod: Idle exiting."));
}

// Once an idle daemon has decided to exit it takes no client, which would lose it a moment later.
TEST_F(DaemonServices, DaemonThatIsExitingIdleTakesNoClient) {
    const auto said = std::make_shared<Guarded<std::string>>();
    const Process daemon = must(Process::start(
        {.program = installation::program("portavod"),
         .arguments = {"--root", hostPath().bytes},
         .environment = {{"PORTAVO_FAULT_POINT", "portavod:daemon.idleExiting=hold"}},
         .onErrorOutput = [said](std::string_view bytes) {
             said->with([&](std::string& text) { text.append(bytes); });
         }}));
    ASSERT_TRUE(eventually([&] { return knock(0, {"Progress"})["Progress"]; }, 60s));
    ASSERT_TRUE(eventually([&] { return said->get().contains("held at"); }, idleExitLimit))
        << said->get();
    EXPECT_FALSE(knock(0, {"Progress"})["Progress"]);
    daemon.signal(SIGTERM);
    const auto ended = daemon.waitFor(60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, SIGTERM);
}

TEST_F(DaemonServices, LauncherJoinsTheRunningDaemonAndRestartsIt) {
    startDaemon();
    PVDaemonLauncher second({.root = hostPath()});
    ASSERT_OK(second.ensureDaemon());
    EXPECT_FALSE(second.daemon()) << "started a second daemon";

    // The second ends the first, which it did not start, and starts its own.
    ASSERT_OK(second.restart());
    ASSERT_TRUE(second.daemon());
    EXPECT_TRUE(eventually([&] { return !m_launcher.daemon()->isRunning(); }));
    const ProgressClient client;
    EXPECT_OK(client.proxy.call<&PVDProgressProtocol::copiedUsers>());
}

// A daemon that SIGTERM ends may take a while to save what it must, here five seconds, and takes
// no client meanwhile: a launcher that comes then would lose it in a moment. It waits for the
// daemon to let go of the root, and starts its own.
TEST_F(DaemonServices, LauncherThatComesWhileTheDaemonEndsStartsItsOwnOnceTheRootIsFree) {
    {
        // The daemon that ends, and not the next one.
        environment::set("PORTAVO_FAULT_POINT", "portavod:daemon.terminating=hold5s");
        const ScopeGuard unset([] { environment::set("PORTAVO_FAULT_POINT", std::nullopt); });
        startDaemon();
    }
    const Process& ending = *m_launcher.daemon();
    ending.signal(SIGTERM);
    ASSERT_TRUE(eventually([&] { return !knock(0, {"Progress"})["Progress"]; }));
    EXPECT_TRUE(ending.isRunning()) << "it took clients until it had ended";

    PVDaemonLauncher next({.root = hostPath()});
    ASSERT_OK(next.ensureDaemon());
    EXPECT_TRUE(next.daemon()) << "it joined the daemon that was ending";
    EXPECT_FALSE(ending.isRunning());
    const ProgressClient client;
    EXPECT_OK(client.proxy.call<&PVDProgressProtocol::copiedUsers>());
}

// A restart ends the root's daemon also when it is too busy to answer, here stopped until it has
// been told to end, and never counts that same daemon as the one it started anew.
TEST_F(DaemonServices, RestartEndsADaemonThatDoesNotAnswerAndStartsOneAnew) {
    startDaemon();
    const Process& busy = *m_launcher.daemon();
    busy.signal(SIGSTOP);
    std::thread resume([&] {
        std::ignore = eventually([&] { return hasPendingSigterm(busy.id()); },
                                 PVDaemonLauncher::answerLimit + 30s);
        busy.signal(SIGCONT);
    });
    PVDaemonLauncher second({.root = hostPath()});
    const Result<void> restarted = second.restart();
    resume.join();
    ASSERT_OK(restarted);
    EXPECT_TRUE(second.daemon()) << "it counted the daemon that it was to restart";
    EXPECT_FALSE(busy.isRunning());
    const ProgressClient client;
    EXPECT_OK(client.proxy.call<&PVDProgressProtocol::copiedUsers>());
}

// A second client that comes while the first is still starting the daemon, as a cancel typed at
// once does, finds nobody listening yet and the root held. It joins the first one's daemon, also
// when the first is still finishing a pending restart.
TEST_F(DaemonServices, TwoLaunchersStartingAtOnceShareOneDaemon) {
    for (const bool restartIsPending : {false, false, true, true}) {
        SCOPED_TRACE(restartIsPending ? "a restart is pending" : "no restart is pending");
        if (restartIsPending)
            putFile(preboot::migrationModeMarker(preboot::identifier().value()), "");
        PVDaemonLauncher first({.root = hostPath()});
        PVDaemonLauncher second({.root = hostPath()});
        Result<void> secondStarted;
        std::thread other([&] { secondStarted = second.ensureDaemon(); });
        const Result<void> firstStarted = first.ensureDaemon();
        other.join();
        EXPECT_OK(firstStarted);
        EXPECT_OK(secondStarted);
        EXPECT_EQ(first.daemon().has_value() + second.daemon().has_value(), 1);
        EXPECT_FALSE(preboot::isInMigrationMode());
        const ProgressClient client;
        EXPECT_OK(client.proxy.call<&PVDProgressProtocol::copiedUsers>());
        ASSERT_OK(first.stopDaemon());
        ASSERT_OK(second.stopDaemon());
    }
}

// A launcher that finds the root held by a process that is ending starts its own daemon once the
// root is free, well within its start limit. The holder may be a client that was starting a
// daemon, with no socket; or a killed daemon whose last thread still finishes its work on the
// disk, whose sockets take connections and answer none until it has.
TEST_F(DaemonServices, LauncherStartsItsOwnDaemonOnceAHolderThatEndsLetsGoOfTheRoot) {
    for (const bool listens : {false, true}) {
        SCOPED_TRACE(listens ? "the holder's sockets take connections" : "the holder has none");
        std::optional<SystemRoot> held = must(SystemRoot::open(hostPath()));
        ASSERT_OK(held->lock());
        std::vector<FileDescriptor> sockets;
        for (const std::string& service : allServices) {
            if (listens)
                sockets.push_back(must(ipc::sockets::listenAt(ipc::sockets::pathOfService(
                    fmt::format("com.quinvo.korlane.portavod.{}", service)))));
        }
        std::thread holder([&] {
            std::this_thread::sleep_for(2s);
            sockets.clear();
            held.reset();
        });
        const Clock::TimePoint started = Clock::now();
        PVDaemonLauncher launcher({.root = hostPath()});
        const Result<void> joined = launcher.ensureDaemon();
        holder.join();
        EXPECT_OK(joined);
        EXPECT_TRUE(launcher.daemon());
        EXPECT_LT(Clock::now() - started, PVDaemonLauncher::startLimit / 2);
        const ProgressClient client;
        EXPECT_OK(client.proxy.call<&PVDProgressProtocol::copiedUsers>());
    }
}

// A killed daemon's last thread may mark the restart late, once a launcher has looked: while the
// launcher waits for the daemon to answer, or as it is about to start its own, held there for a
// while. The launcher finishes the restart all the same before its daemon starts.
TEST_F(DaemonServices, LauncherFinishesARestartMarkedWhileItStartsItsDaemon) {
    for (const bool whileProbing : {true, false}) {
        SCOPED_TRACE(whileProbing ? "marked while the launcher waits for an answer"
                                  : "marked as the daemon is about to start");
        std::optional<SystemRoot> held = must(SystemRoot::open(hostPath()));
        std::vector<FileDescriptor> sockets;
        if (whileProbing) {
            ASSERT_OK(held->lock());
            for (const std::string& service : allServices)
                sockets.push_back(must(ipc::sockets::listenAt(ipc::sockets::pathOfService(
                    fmt::format("com.quinvo.korlane.portavod.{}", service)))));
        }
        environment::Variables variables;
        if (!whileProbing)
            variables["PORTAVO_FAULT_POINT"] = "portavo-drive:launcher.startingDaemon=hold5s";
        const auto said = std::make_shared<Guarded<std::string>>();
        const auto append = [said](std::string_view bytes) {
            said->with([&](std::string& text) { text.append(bytes); });
        };
        const Process launcher =
            must(Process::start({.program = installation::program("portavo-drive"),
                                 .arguments = {"--root", hostPath().bytes},
                                 .environment = variables,
                                 .onOutput = append,
                                 .onErrorOutput = append}));
        if (whileProbing) {
            const auto utilities = std::ranges::find(allServices, "RDUtils") - allServices.begin();
            pollfd probed{.fd = sockets.at(utilities).get(), .events = POLLIN, .revents = 0};
            ASSERT_EQ(::poll(&probed, 1, 60'000), 1) << "no probe came";
        } else {
            ASSERT_TRUE(eventually([&] { return said->get().contains("held at"); }, 60s));
        }
        // The killed daemon marks the restart and lets go of the root; its sockets go with it.
        putFile(preboot::migrationModeMarker(preboot::identifier().value()), "");
        held.reset();
        sockets.clear();

        const auto ended = launcher.waitFor(120s);
        ASSERT_TRUE(ended) << said->get();
        // Without a source and with nothing in flight, there is nothing more to do.
        EXPECT_EQ(ended->status, 2) << said->get();
        EXPECT_THAT(said->get(), Not(HasSubstr("did not start")));
        EXPECT_FALSE(preboot::isInMigrationMode());
    }
}

TEST_F(DaemonServices, DaemonRefusesToStartOverAPendingRestart) {
    const auto identifier = preboot::identifier();
    ASSERT_TRUE(identifier);
    putFile(preboot::migrationModeMarker(*identifier), "");
    std::string errors;
    const auto ended =
        must(Process::run({.program = installation::program("portavod"),
                           .arguments = {"--root", hostPath().bytes},
                           .onErrorOutput = [&](std::string_view bytes) { errors.append(bytes); }},
                          60s));
    EXPECT_EQ(ended.status, 1);
    EXPECT_THAT(errors, HasSubstr("portavo-startup"));

    // The launcher finishes the restart first, which takes the marker away.
    startDaemon();
    EXPECT_FALSE(preboot::isInMigrationMode());
    EXPECT_TRUE(m_launcher.daemon());
}

TEST_F(DaemonServices, StartSweepsWhatKilledWritesLeftAmongTheSettings) {
    // A power cut while a setting was replaced leaves its replacement beside it.
    const std::vector<Path> leftovers = {
        "/Library/Preferences/.portavo-partial-0011223344556677",
        "/Library/Preferences/SystemConfiguration/.portavo-partial-8899aabbccddeeff",
        "/private/var/db/.portavo-partial-0123456789abcdef"};
    for (const Path& leftover : leftovers)
        putFile(leftover, "half a setting");
    putFile("/Library/Preferences/com.example.kept.plist", "a setting");

    startDaemon();

    for (const Path& leftover : leftovers)
        EXPECT_FALSE(files::status(leftover)) << leftover.string();
    EXPECT_EQ(contentsOf("/Library/Preferences/com.example.kept.plist"), "a setting");
}

TEST(ScannerStateToEnglish, NamesTheKindsInOrderWithACommaAndAnd) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "Nothing"},
        {~std::uint64_t{0}, "Everything"},
        {0x1, "Local Volumes"},
        {0x21, "Network Migration Sources (Drals & PCs), and Local Volumes"},
        {0x61, "Network Migration Sources (Drals & PCs), Local Volumes, and Vaultboxs/Backlore "
               "Servers"},
    };
    for (const auto& [mask, text] : cases)
        EXPECT_EQ(PVDQPCClientConnection::scannerStateToEnglish(mask), text) << mask;
    EXPECT_FALSE(PVDQPCClientConnection::scannerStateToEnglish(0x2).empty());
}

} // namespace
} // namespace portavo::test
