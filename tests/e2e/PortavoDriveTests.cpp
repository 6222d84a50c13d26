// The sample migration as the README's first command runs it: portavo-drive, its daemons, its
// restart and its client processes, all real; and every program that launches the daemon, ended
// and killed along the way.

#include "platform/base/Guarded.h"
#include "platform/base/ScopeGuard.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/Preboot.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/sample/Computers.h"
#include "support/DriveRuns.h"
#include "support/TemporaryFolder.h"
#include "support/Testing.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace portavo::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

struct Drive {
    Process::Exit exit;
    std::string output;
};

/// What portavo-drive may take, after its own limit, to end its client and its daemon.
constexpr Seconds ownLimitMargin = 30s;

/// A run that outlasts the limit is killed, and what it said so far is kept with a note, so
/// that the test tells where it stood. It is given a shorter limit of its own, so that it says
/// first what its client was doing, and ends its processes.
Drive drive(std::vector<std::string> arguments, std::string input = {}, Seconds limit = 150s,
            environment::Variables environment = {}) {
    arguments.insert(arguments.end(),
                     {"--limit", fmt::format("{:.0f}", (scaled(limit) - ownLimitMargin).count())});
    Drive ran;
    const auto output = std::make_shared<Guarded<std::string>>();
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text.append(bytes); });
    };
    const auto exit = Process::run({.program = installation::program("portavo-drive"),
                                    .arguments = std::move(arguments),
                                    .environment = std::move(environment),
                                    .input = std::move(input),
                                    .onOutput = append,
                                    .onErrorOutput = append},
                                   scaled(limit));
    ran.output = output->get();
    if (exit) {
        ran.exit = *exit;
    } else {
        ran.exit.status = -1;
        ran.output += fmt::format("\n[{}]\n", exit.error().description());
    }
    return ran;
}

/// The daemons' log of the root, for a failure's message.
std::string daemonLogOf(const HostPath& root) {
    std::ifstream log((root / "private/var/log/portavo.log").bytes);
    return {std::istreambuf_iterator<char>(log), {}};
}

/// The daemon that portavo-drive started for the root in the folder, by its id.
std::optional<int> daemonOf(const HostPath& folder) {
    for (const int process : processesNaming(folder)) {
        std::ifstream file(fmt::format("/proc/{}/comm", process));
        std::string command;
        if (std::getline(file, command) && command == "portavod")
            return process;
    }
    return std::nullopt;
}

/// The client process that portavo-drive runs for the root in the folder, by its id.
std::optional<int> clientOf(const HostPath& folder) {
    for (const int process : processesNaming(folder)) {
        std::ifstream file(fmt::format("/proc/{}/cmdline", process));
        const std::string line(std::istreambuf_iterator<char>(file), {});
        if (line.contains("--session"))
            return process;
    }
    return std::nullopt;
}

/// The two sample computers in a folder of the test's own, and the drive's words for moving the old
/// one onto the new.
struct SampleMigration {
    SampleMigration() {
        must(sample::makeOldComputer(folder.path() / "old"));
        must(sample::makeNewComputer(newRoot));
    }
    const TemporaryFolder folder;
    const HostPath newRoot = folder.path() / "new";
    const std::vector<std::string> migration = {"--root", newRoot.bytes, "--volume",
                                                (folder.path() / "old").bytes};
};

/// A request in flight, which a drive left on SIGTERM once the daemon had taken it up. The daemon
/// holds the run still there, so that a fast migration cannot end before the signal comes.
void leaveARequestInFlight(const SampleMigration& computers) {
    const auto inFlight = (computers.newRoot / "Library/Portavo/Queue/In-Flight").bytes;
    const auto output = std::make_shared<Guarded<std::string>>();
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text.append(bytes); });
    };
    const Process submitter = must(
        Process::start({.program = installation::program("portavo-drive"),
                        .arguments = computers.migration,
                        .environment = {{"PORTAVO_FAULT_POINT", "portavod:engine.takenUp=hold"}},
                        .onOutput = append,
                        .onErrorOutput = append}));
    ASSERT_TRUE(eventually(
        [&] {
            const std::string said = output->get();
            return said.contains("portavod: held at") && said.contains("Request submitted");
        },
        60s))
        << output->get();
    submitter.signal(SIGTERM);
    ASSERT_TRUE(submitter.waitFor(scaled(120s))) << output->get();
    ASSERT_TRUE(std::filesystem::exists(inFlight)) << output->get();
}

bool isEmptyOrMissing(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_empty(folder, error) || error;
}

TEST(PortavoDrive, SampleMigrationArrivesAndIsArchivedAndLeavesNoProcessBehind) {
    const TemporaryFolder folder;
    const auto old = must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";

    const Drive ran = drive({"--root", newRoot.bytes, "--volume", (folder.path() / "old").bytes,
                             "--password", "anna", "--peak-memory"},
                            old.account("anna").password + "\n");
    ASSERT_TRUE(ran.exit.succeeded()) << ran.output;
    // Each daemon holds megabytes at least; the figure is the benchmark's.
    EXPECT_THAT(ran.output, ContainsRegex("The daemon held at most [1-9][0-9]{3,} KiB"));
    EXPECT_THAT(ran.output, HasSubstr("Staged; restarting"));
    EXPECT_THAT(ran.output, HasSubstr("The migration is done"));
    EXPECT_THAT(ran.output, HasSubstr("%"));
    EXPECT_THAT(ran.output, Not(HasSubstr(old.account("anna").password)));
    for (const char* home : {"Users/anna", "Users/ben", "Users/nora"})
        EXPECT_TRUE(std::filesystem::is_directory((newRoot / home).bytes)) << home;
    EXPECT_FALSE(isEmptyOrMissing((newRoot / "Library/Portavo/History").bytes));
    EXPECT_TRUE(processesNaming(newRoot).empty());

    // Nothing is in flight any more, and without a source there is nothing to do.
    const Drive again = drive({"--root", newRoot.bytes});
    EXPECT_EQ(again.exit.status, 2) << again.output;
    EXPECT_TRUE(processesNaming(newRoot).empty());
}

TEST(PortavoDrive, ARequestInFlightWhoseSourceIsGoneSaysSoAndGoesOnOnceItIsBack) {
    const TemporaryFolder folder;
    must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    const HostPath source = folder.path() / "old";
    // Each stage's limit is a part of the test's own, so that a stage that hangs is reported
    // with what was said up to then, and with the daemons' log.
    std::string stage = "the first run's request is in flight";
    const auto firstOutput = std::make_shared<Guarded<std::string>>();
    const ScopeGuard report([&] {
        if (::testing::Test::HasFailure())
            ADD_FAILURE() << "Stood at: " << stage << "\nThe first run said:\n"
                          << firstOutput->get() << "\nThe daemons logged:\n"
                          << daemonLogOf(newRoot);
    });

    // The daemon crashes while the request is in flight, and the source goes with the person. The
    // run is held still once the request is taken up, so that it cannot end before the crash.
    const auto append = [firstOutput](std::string_view bytes) {
        firstOutput->with([&](std::string& text) { text.append(bytes); });
    };
    Process first = must(
        Process::start({.program = installation::program("portavo-drive"),
                        .arguments = {"--root", newRoot.bytes, "--volume", source.bytes},
                        .environment = {{"PORTAVO_FAULT_POINT", "portavod:engine.takenUp=hold"}},
                        .onOutput = append,
                        .onErrorOutput = append}));
    const auto inFlight = (newRoot / "Library/Portavo/Queue/In-Flight").bytes;
    ASSERT_TRUE(eventually(
        [&] {
            return firstOutput->get().contains("portavod: held at") &&
                   std::filesystem::exists(inFlight);
        },
        30s));
    stage = "the first run's daemon is killed";
    const auto daemon = daemonOf(newRoot);
    ASSERT_TRUE(daemon);
    ::kill(*daemon, SIGKILL);
    stage = "the first run ends after its daemon was killed";
    ASSERT_TRUE(first.waitFor(scaled(30s)));
    std::filesystem::rename(source.bytes, (folder.path() / "away").bytes);

    stage = "a run without the source";
    const Drive without = drive({"--root", newRoot.bytes}, {}, 50s);
    EXPECT_EQ(without.exit.status, 2) << without.output;
    EXPECT_THAT(without.output, HasSubstr("the source of the request in flight is not there"));

    stage = "a run with the source back";
    std::filesystem::rename((folder.path() / "away").bytes, source.bytes);
    const Drive back = drive({"--root", newRoot.bytes, "--volume", source.bytes}, {}, 50s);
    EXPECT_TRUE(back.exit.succeeded()) << back.output;
    EXPECT_TRUE(std::filesystem::is_directory((newRoot / "Users/anna").bytes));
    EXPECT_TRUE(processesNaming(newRoot).empty());
    stage = "the end";
}

// A client that hangs, here because it is stopped before it says anything, would keep the run
// waiting for ever: the run's limit ends it, says what it was doing, and ends the daemon too.
TEST(PortavoDrive, AClientThatOutlastsTheRunsLimitIsEndedAndSaysWhereItStood) {
    const SampleMigration computers;
    const auto& [folder, newRoot, migration] = computers;

    std::thread stopper([&] {
        std::ignore = eventually(
            [&] {
                const auto client = clientOf(newRoot);
                return client && ::kill(*client, SIGSTOP) == 0;
            },
            60s);
    });
    std::vector<std::string> limited = migration;
    limited.insert(limited.end(), {"--limit", "5"});
    std::string output;
    const auto append = [&output](std::string_view bytes) { output.append(bytes); };
    const auto ran = Process::run({.program = installation::program("portavo-drive"),
                                   .arguments = limited,
                                   .onOutput = append,
                                   .onErrorOutput = append},
                                  scaled(60s));
    stopper.join();
    ASSERT_OK(ran) << output;
    EXPECT_EQ(ran->status, 1) << output;
    EXPECT_THAT(output, HasSubstr("the run took longer than its limit while the client submits "
                                  "the request and follows it to the restart"))
        << output;
    EXPECT_TRUE(processesNaming(newRoot).empty());

    // What the ended run left is taken to its end by the next.
    const Drive again = drive(migration);
    EXPECT_TRUE(again.exit.succeeded()) << again.output;
    EXPECT_TRUE(std::filesystem::is_directory((newRoot / "Users/anna").bytes));
}

/// Where a sample drive stands, as its processes show it.
enum class Moment {
    DaemonStarts,
    FirstClientRuns,
    FirstClientHasEnded,
    /// The restart has started a daemon anew, which may not listen yet.
    DaemonStartsAgain,
    SecondClientRuns,
    SecondClientHasEnded
};

/// Runs the sample drive of the folder, sends it SIGTERM at that moment, and returns once it has
/// ended. The moment is looked for as the drive goes, so it may have passed: then the signal
/// comes a little later.
Drive signalDriveAt(const TemporaryFolder& folder, Moment moment) {
    const HostPath newRoot = folder.path() / "new";
    Drive ran;
    const auto output = std::make_shared<Guarded<std::string>>();
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text.append(bytes); });
    };
    const Process process =
        must(Process::start({.program = installation::program("portavo-drive"),
                             .arguments = {"--root", newRoot.bytes, "--volume",
                                           (folder.path() / "old").bytes, "--limit", "90"},
                             .onOutput = append,
                             .onErrorOutput = append}));
    std::optional<int> firstClient;
    std::optional<int> secondClient;
    std::optional<int> firstDaemon;
    const bool reached = eventually(
        [&] {
            if (!process.isRunning())
                return true;
            const auto client = clientOf(newRoot);
            const auto running = daemonOf(newRoot);
            if (running && !firstDaemon)
                firstDaemon = running;
            if (client && !firstClient)
                firstClient = client;
            else if (client && client != firstClient && !secondClient)
                secondClient = client;
            switch (moment) {
            case Moment::DaemonStarts:
                return firstDaemon.has_value();
            case Moment::DaemonStartsAgain:
                return running && running != firstDaemon;
            case Moment::FirstClientRuns:
                return firstClient.has_value();
            case Moment::FirstClientHasEnded:
                return firstClient && !client;
            case Moment::SecondClientRuns:
                return secondClient.has_value();
            case Moment::SecondClientHasEnded:
                return secondClient && !client;
            }
            return false;
        },
        scaled(90s));
    EXPECT_TRUE(reached);
    process.signal(SIGTERM);
    const auto exit = process.waitFor(scaled(120s));
    ran.output = output->get();
    if (exit) {
        ran.exit = *exit;
    } else {
        process.signal(SIGKILL);
        ran.exit.status = -1;
        ran.output += "\n[it did not end after SIGTERM]\n";
    }
    return ran;
}

// SIGTERM ends a drive at any moment with the signal's status, never with a crash, once it has
// ended its client and its daemon; what it left is taken to its end by the next run.
TEST(PortavoDrive, SigtermAtAnyMomentEndsTheDriveAndItsProcesses) {
    for (const Moment moment :
         {Moment::DaemonStarts, Moment::FirstClientRuns, Moment::FirstClientHasEnded,
          Moment::FirstClientHasEnded, Moment::FirstClientHasEnded, Moment::DaemonStartsAgain,
          Moment::DaemonStartsAgain, Moment::SecondClientRuns, Moment::SecondClientHasEnded,
          Moment::SecondClientHasEnded, Moment::SecondClientHasEnded}) {
        SCOPED_TRACE(fmt::format("moment {}", static_cast<int>(moment)));
        const TemporaryFolder folder;
        must(sample::makeOldComputer(folder.path() / "old"));
        must(sample::makeNewComputer(folder.path() / "new"));
        const HostPath newRoot = folder.path() / "new";

        const Drive ended = signalDriveAt(folder, moment);
        EXPECT_FALSE(ended.exit.bySignal) << ended.output;
        // One signalled as it ends may have finished already.
        EXPECT_TRUE(ended.exit.status == 128 + SIGTERM || ended.exit.status == 0) << ended.output;
        EXPECT_TRUE(processesNaming(newRoot).empty()) << ended.output;

        const Drive again = drive({"--root", newRoot.bytes});
        EXPECT_TRUE(again.exit.succeeded() || again.exit.status == 2) << again.output;
        EXPECT_TRUE(processesNaming(newRoot).empty());
    }
}

TEST(PortavoDrive, ARequestThatTheDaemonCannotQueueEndsTheRunWithAMessage) {
    const TemporaryFolder folder;
    must(sample::makeOldComputer(folder.path() / "old"));
    must(sample::makeNewComputer(folder.path() / "new"));
    const HostPath newRoot = folder.path() / "new";
    // As a full target would, the queue takes no request.
    std::filesystem::remove_all((newRoot / "Library/Portavo/Queue").bytes);
    std::filesystem::create_directories((newRoot / "Library/Portavo").bytes);
    std::ofstream((newRoot / "Library/Portavo/Queue").bytes) << "not a folder";

    const Drive ran = drive({"--root", newRoot.bytes, "--volume", (folder.path() / "old").bytes});
    EXPECT_EQ(ran.exit.status, 1) << ran.output;
    EXPECT_THAT(ran.output, HasSubstr("the daemon did not take the request up"));
    EXPECT_TRUE(processesNaming(newRoot).empty());
}

TEST(PortavoDrive, WrongUsageOrNoUsableSourceExitsWithTwo) {
    const TemporaryFolder folder;
    must(sample::makeNewComputer(folder.path() / "new"));
    const std::string root = (folder.path() / "new").bytes;
    const std::string empty = folder.folder("empty").bytes;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--volume", empty},
        {"--root", root, "--bogus", "x"},
        {"--root", root, "--volume", (folder.path() / "missing").bytes},
        // A password is announced but none comes.
        {"--root", root, "--volume", empty, "--password", "anna"},
    };
    for (const auto& arguments : cases) {
        const Drive ran = drive(arguments);
        EXPECT_FALSE(ran.exit.bySignal);
        EXPECT_EQ(ran.exit.status, 2) << fmt::format("{}", fmt::join(arguments, " ")) << "\n"
                                      << ran.output;
    }
    EXPECT_TRUE(processesNaming(folder.path()).empty());
}

/// Runs a tool of the host to its end, and fails the test if it fails.
void runTool(const std::string& program, std::vector<std::string> arguments) {
    std::string output;
    const auto append = [&output](std::string_view bytes) { output.append(bytes); };
    const auto ended = Process::run({.program = HostPath(program),
                                     .arguments = std::move(arguments),
                                     .onOutput = append,
                                     .onErrorOutput = append},
                                    scaled(120s));
    ASSERT_OK(ended) << output;
    ASSERT_TRUE(ended->succeeded()) << program << ": " << output;
}

/// The state of each thread of the process, as the kernel shows it ('D' waits for the disk).
std::string threadStatesOf(int process) {
    std::string states;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/task", process), error)) {
        std::ifstream file(task.path() / "stat");
        const std::string line(std::istreambuf_iterator<char>(file), {});
        if (const auto end = line.rfind(')'); end != std::string::npos && end + 2 < line.size())
            states += line[end + 2];
    }
    return states;
}

/// Whether every thread of the process is stopped, as SIGSTOP leaves them.
bool isStopped(int process) {
    const std::string states = threadStatesOf(process);
    return !states.empty() && states.find_first_not_of('T') == std::string::npos;
}

// A daemon that is killed while its threads write to the target is slow to end: here the target's
// file system is frozen, as a slow disk holds them. Until its last thread has finished, the killed
// daemon holds the root and its sockets take connections, and answer none. A client that comes at
// once waits for it to let go of the root, and then takes the request up and ends it whole.
TEST(PortavoDrive, AClientThatComesWhileAKilledDaemonStillEndsWaitsAndEndsTheMigrationWhole) {
    const TemporaryFolder folder;
    const HostPath oldRoot = folder.path() / "old";
    const HostPath newRoot = folder.path() / "new";
    must(sample::makeOldComputer(oldRoot));
    must(sample::makeNewComputer(folder.path() / "fresh"));
    const HostPath image = folder.path() / "new.img";
    std::filesystem::create_directory(newRoot.bytes);
    std::ofstream(image.bytes).close();
    std::filesystem::resize_file(image.bytes, std::uintmax_t{4} << 30);
    runTool("/usr/sbin/mkfs.ext4", {"-q", "-F", image.bytes});
    runTool("/usr/bin/mount", {"-o", "loop", image.bytes, newRoot.bytes});
    bool frozen = false;
    const ScopeGuard unmount([&] {
        if (frozen)
            runTool("/usr/sbin/fsfreeze", {"-u", newRoot.bytes});
        // A killed process lets go of the disk a moment after it has ended.
        std::ignore = eventually(
            [&] {
                return Process::run({.program = HostPath("/usr/bin/umount"),
                                     .arguments = {newRoot.bytes},
                                     .onErrorOutput = [](std::string_view) {}})
                    ->succeeded();
            },
            60s);
    });
    std::filesystem::remove((newRoot / "lost+found").bytes);
    runTool("/usr/bin/cp", {"-a", "--", (folder.path() / "fresh").bytes + "/.", newRoot.bytes});

    const std::vector<std::string> migration = {"--root", newRoot.bytes, "--volume", oldRoot.bytes};
    const auto firstOutput = std::make_shared<Guarded<std::string>>();
    const Process first =
        must(Process::start({.program = installation::program("portavo-drive"),
                             .arguments = migration,
                             .onOutput = [firstOutput](std::string_view bytes) {
                                 firstOutput->with([&](std::string& text) { text.append(bytes); });
                             }}));
    ASSERT_TRUE(eventually([&] { return firstOutput->get().contains("Request submitted"); }, 60s))
        << firstOutput->get();
    const auto daemon = daemonOf(newRoot);
    ASSERT_TRUE(daemon);
    runTool("/usr/sbin/fsfreeze", {"-f", newRoot.bytes});
    frozen = true;
    ASSERT_TRUE(eventually([&] { return threadStatesOf(*daemon).contains('D'); }, 30s))
        << "no thread of the daemon waits for the disk: " << threadStatesOf(*daemon);
    // The whole run is killed at once, as a crash of what ran it.
    for (const int process : processesNaming(newRoot))
        ::kill(process, SIGKILL);
    ASSERT_TRUE(first.waitFor(scaled(30s)));
    EXPECT_TRUE(threadStatesOf(*daemon).contains('D'));

    const auto secondOutput = std::make_shared<Guarded<std::string>>();
    const Process next = must(
        Process::start({.program = installation::program("portavo-drive"),
                        .arguments = migration,
                        .onOutput =
                            [secondOutput](std::string_view bytes) {
                                secondOutput->with([&](std::string& text) { text.append(bytes); });
                            },
                        .onErrorOutput =
                            [secondOutput](std::string_view bytes) {
                                secondOutput->with([&](std::string& text) { text.append(bytes); });
                            }}));
    // The disk takes its time; the killed daemon's threads hold it meanwhile.
    EXPECT_FALSE(next.waitFor(3s)) << secondOutput->get();
    runTool("/usr/sbin/fsfreeze", {"-u", newRoot.bytes});
    frozen = false;
    const auto ended = next.waitFor(scaled(150s));
    ASSERT_TRUE(ended) << secondOutput->get();
    EXPECT_TRUE(ended->succeeded()) << secondOutput->get() << "\nThe daemons logged:\n"
                                    << daemonLogOf(newRoot);
    EXPECT_EQ(archivedRequests(newRoot), 1U);
    EXPECT_THAT(filesNotBrought(oldRoot, newRoot), ::testing::IsEmpty());
    EXPECT_TRUE(processesNaming(newRoot).empty());
}

/// A program that launches the daemon, and what shows that it is at work on the request in
/// flight.
struct Launcher {
    std::string program;
    std::vector<std::string> arguments;
    /// Whether it has come as far as its window, or its client, once its daemon answers; from
    /// the root, what it said, and what the daemons logged since it started.
    std::function<bool(const HostPath& root, const std::string& output, const std::string& logged)>
        isAtWork;
};

/// The window process of a launcher for the root, by its id.
std::optional<int> windowProcessOf(const HostPath& root) {
    for (const int process : processesNaming(root)) {
        std::ifstream file(fmt::format("/proc/{}/cmdline", process));
        if (const std::string line(std::istreambuf_iterator<char>(file), {});
            line.contains("--window"))
            return process;
    }
    return std::nullopt;
}

/// Starts the launcher on the sample migration, in a process group of its own, with a window
/// that needs no display; what it says is appended to `output`.
Process startLauncher(const Launcher& launcher, const SampleMigration& computers,
                      const std::shared_ptr<Guarded<std::string>>& output,
                      environment::Variables environment = {}) {
    std::vector<std::string> arguments = computers.migration;
    arguments.insert(arguments.end(), launcher.arguments.begin(), launcher.arguments.end());
    const auto append = [output](std::string_view bytes) {
        output->with([&](std::string& text) { text.append(bytes); });
    };
    // The window's runtime folder, which Qt would otherwise make below TMPDIR, to stay there.
    const HostPath runtime = computers.folder.folder("runtime");
    std::filesystem::permissions(runtime.bytes, std::filesystem::perms::owner_all);
    environment.insert({{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime.bytes}});
    return must(Process::start({.program = installation::program(launcher.program),
                                .arguments = std::move(arguments),
                                .environment = std::move(environment),
                                .onOutput = append,
                                .onErrorOutput = append,
                                .leadsProcessGroup = true}));
}

// portavo-setup restarts the computer when its migration needs it, as portavo does: its window
// closes, its launcher finishes the restart and opens the window anew, which follows the request
// after the restart to the done pane, where it is acknowledged. The request in flight is one that a
// drive left on SIGTERM once the daemon had queued it.
TEST(PortavoDrive, PortavoSetupRestartsForItsMigrationAndEndsItWhole) {
    const SampleMigration computers;
    const auto& [folder, newRoot, migration] = computers;
    leaveARequestInFlight(computers);
    if (HasFatalFailure())
        return;

    const auto said = std::make_shared<Guarded<std::string>>();
    const Process setup =
        startLauncher({.program = "portavo-setup",
                       .arguments = {"--short-name", "setup", "--full-name", "Setup"}},
                      computers, said);
    // The restart pane counts half a minute down before it restarts.
    const bool archived =
        eventually([&] { return archivedRequests(newRoot) == 1 || !setup.isRunning(); }, 150s);
    setup.signal(SIGTERM);
    const auto ended = setup.waitFor(scaled(60s));
    ASSERT_TRUE(ended) << said->get();
    ASSERT_TRUE(archived) << said->get() << "\nThe daemons logged:\n" << daemonLogOf(newRoot);
    EXPECT_EQ(archivedRequests(newRoot), 1U) << said->get();
    EXPECT_THAT(daemonLogOf(newRoot), HasSubstr("Restarting: the window closes"));
    EXPECT_THAT(filesNotBrought(folder.path() / "old", newRoot), ::testing::IsEmpty());
    EXPECT_TRUE(processesNaming(newRoot).empty());
}

// A run that dies at any moment of its restart leaves the next client all it needs to end the
// migration whole, with the one restart that the request still waits for: its daemon killed as it
// prepares the restart or as it ends for it, or portavo-startup killed between its steps. A
// request whose staged items no restart put in place is staged again, and asks for no restart
// until it is.
TEST(PortavoDrive, ARunKilledDuringItsRestartIsEndedWholeByTheNextClientWithOneRestart) {
    for (const char* point :
         {"portavod:daemon.preparingRestart", "portavod:daemon.terminating",
          "portavo-startup:startup.renewedBootTime", "portavo-startup:startup.movedTree",
          "portavo-startup:startup.placedDeferredFiles",
          "portavo-startup:startup.advancedRequest"}) {
        SCOPED_TRACE(point);
        const TemporaryFolder folder;
        const HostPath oldRoot = folder.path() / "old";
        const HostPath newRoot = folder.path() / "new";
        must(sample::makeOldComputer(oldRoot));
        must(sample::makeNewComputer(newRoot));
        const std::vector<std::string> migration = {"--root", newRoot.bytes, "--volume",
                                                    oldRoot.bytes};

        const Drive killed = drive(migration, {}, 150s, {{"PORTAVO_FAULT_POINT", point}});
        std::string said = killed.output;
        EXPECT_TRUE(processesNaming(newRoot).empty()) << said;
        // A daemon killed as it ends for the restart has saved all that the restart needs, and
        // the run goes on to its end.
        if (archivedRequests(newRoot) == 0) {
            const Drive next = drive(migration);
            said += "\nThe next client said:\n" + next.output;
            EXPECT_TRUE(next.exit.succeeded()) << said << "\nThe daemons logged:\n"
                                               << daemonLogOf(newRoot);
            EXPECT_THAT(next.output, Not(HasSubstr("second restart")));
        }
        EXPECT_EQ(archivedRequests(newRoot), 1U) << said;
        EXPECT_THAT(filesNotBrought(oldRoot, newRoot), ::testing::IsEmpty()) << said;
        EXPECT_TRUE(processesNaming(newRoot).empty());
    }
}

// A request that the drive says is submitted is on the disk: the daemon ended by SIGTERM at any
// moment after, held still there so that the run cannot have moved on, leaves it to the next
// client, which takes it up and archives it. One that the daemon never wrote, killed as it reads
// the submission, is never said to be submitted.
TEST(PortavoDrive, ARequestSaidToBeSubmittedOutlivesItsDaemon) {
    struct Case {
        const char* faultPoint;
        /// Whether the daemon is held there and then ended by SIGTERM, rather than killed.
        bool isHeld = true;
    };
    for (const Case& ending :
         std::vector<Case>{{.faultPoint = "portavod:daemon.submitting", .isHeld = false},
                           // The engine has taken the request up, and the drive has said so.
                           {.faultPoint = "portavod:engine.takenUp=hold"},
                           // The request file is being written; the daemon's ending waits for that.
                           {.faultPoint = "portavod:request.save#2=stop"},
                           // The first item is staged and the others are on their way.
                           {.faultPoint = "portavod:engine.copyCompleted#1=hold"}}) {
        SCOPED_TRACE(ending.faultPoint);
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;
        const HostPath oldRoot = folder.path() / "old";
        const auto output = std::make_shared<Guarded<std::string>>();
        const auto append = [output](std::string_view bytes) {
            output->with([&](std::string& text) { text.append(bytes); });
        };
        const Process first =
            must(Process::start({.program = installation::program("portavo-drive"),
                                 .arguments = migration,
                                 .environment = {{"PORTAVO_FAULT_POINT", ending.faultPoint}},
                                 .onOutput = append,
                                 .onErrorOutput = append}));
        const bool stops = std::string_view(ending.faultPoint).ends_with("=stop");
        if (ending.isHeld) {
            ASSERT_TRUE(
                eventually([&] { return output->get().contains("portavod: held at"); }, 60s))
                << output->get();
            const auto daemon = daemonOf(newRoot);
            ASSERT_TRUE(daemon) << output->get();
            if (stops) {
                ASSERT_TRUE(eventually([&] { return isStopped(*daemon); }, 30s))
                    << threadStatesOf(*daemon);
            } else {
                // The rest of the daemon goes on, and answers the drive.
                ASSERT_TRUE(
                    eventually([&] { return output->get().contains("Request submitted"); }, 60s))
                    << output->get();
            }
            ::kill(*daemon, SIGTERM);
            if (stops)
                ::kill(*daemon, SIGCONT);
        }
        ASSERT_TRUE(first.waitFor(scaled(120s))) << output->get();
        std::string said = output->get();
        EXPECT_TRUE(processesNaming(newRoot).empty()) << said;
        EXPECT_TRUE(!said.contains("Request submitted") || ending.isHeld) << said;
        // A crash of its own daemon is said as one.
        EXPECT_EQ(said.contains(fmt::format("the daemon ended with signal {}", SIGKILL)),
                  !ending.isHeld)
            << said;

        // With the source, as a person would run it again; a client that finds no request in
        // flight submits one of its own.
        const Drive next = drive(migration);
        said += "\nThe next client said:\n" + next.output;
        EXPECT_NE(next.output.contains("Migrating from"), ending.isHeld) << said;
        EXPECT_TRUE(next.exit.succeeded()) << said << "\nThe daemons logged:\n"
                                           << daemonLogOf(newRoot);
        EXPECT_EQ(archivedRequests(newRoot), 1U) << said;
        EXPECT_THAT(filesNotBrought(oldRoot, newRoot), ::testing::IsEmpty()) << said;
        EXPECT_TRUE(processesNaming(newRoot).empty());
    }
}

/// Expects of two clients of one migration that neither took the other's daemon, or its hold on
/// the root, for a failure of its own: either may be the one that takes the request to its end,
/// and the other then finds none in flight. The one request is archived, and nothing is left.
void expectBothEndedOneMigration(const HostPath& root, const Drive& first, const Drive& second) {
    const std::string told = fmt::format("The first client said:\n{}\nThe second said:\n{}",
                                         first.output, second.output);
    for (const Drive* client : {&first, &second}) {
        const auto& [exit, output] = *client;
        EXPECT_THAT(output, Not(HasSubstr("does not answer"))) << told;
        EXPECT_THAT(output, Not(HasSubstr("held by another process"))) << told;
        EXPECT_THAT(output, Not(HasSubstr("Resource temporarily unavailable"))) << told;
        EXPECT_TRUE((exit.succeeded() && output.contains("The migration is done")) ||
                    (exit.status == 2 && output.contains("no request is in flight")))
            << told << "\nThe daemons logged:\n"
            << daemonLogOf(root);
    }
    EXPECT_TRUE(first.output.contains("The migration is done") ||
                second.output.contains("The migration is done"))
        << told;
    EXPECT_EQ(archivedRequests(root), 1U) << told;
    EXPECT_TRUE(processesNaming(root).empty());
}

// A second client that comes while another client restarts the computer waits for the root, then
// follows the migration to its end with the other one, or finds none in flight once one of them
// has archived it: whatever the moment, the daemon that it finds ending, or gone, is never taken
// for one that does not answer, nor its hold on the root for a failure. The restart is held five
// seconds at each of its moments: as the daemon ends for it, at steps of portavo-startup, as the
// next daemon starts and as it takes the request up. The second client is also held as long once
// its launcher has joined the daemon, which the first launcher ends meanwhile once it has archived
// the request.
TEST(PortavoDrive, AClientThatComesDuringAnotherClientsRestartFollowsTheMigrationToItsEnd) {
    std::vector<std::pair<std::string, bool>> cases;
    for (const char* moment :
         {"portavod:daemon.terminating", "portavo-startup:startup.movedTree",
          "portavo-startup:startup.advancedRequest", "portavo-drive:launcher.startingDaemon#2",
          "portavod:engine.takenUp"}) {
        for (const bool heldOnceJoined : {false, true})
            cases.emplace_back(moment, heldOnceJoined);
    }
    for (const auto& [moment, heldOnceJoined] : cases) {
        SCOPED_TRACE(fmt::format("{}{}", moment,
                                 heldOnceJoined ? ", the second client held once it joined" : ""));
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;
        const auto said = std::make_shared<Guarded<std::string>>();
        const auto append = [said](std::string_view bytes) {
            said->with([&](std::string& text) { text.append(bytes); });
        };
        const Process first = must(Process::start(
            {.program = installation::program("portavo-drive"),
             .arguments = migration,
             .environment = {{"PORTAVO_FAULT_POINT", fmt::format("{}=hold5s", moment)}},
             .onOutput = append,
             .onErrorOutput = append}));
        // The moment of the restart, and not the same point passed before it.
        const auto inTheRestart = [&] {
            const std::string text = said->get();
            const std::size_t restarting = text.find("Staged; restarting");
            return restarting != std::string::npos &&
                   text.find("held at", restarting) != std::string::npos;
        };
        ASSERT_TRUE(eventually(inTheRestart, scaled(120s))) << said->get();

        environment::Variables held;
        if (heldOnceJoined)
            held["PORTAVO_FAULT_POINT"] = "portavo-drive:drive.joinedDaemon=hold5s";
        const Drive second = drive({"--root", newRoot.bytes}, {}, 150s, held);
        const auto ended = first.waitFor(scaled(120s));
        ASSERT_TRUE(ended) << said->get();
        expectBothEndedOneMigration(newRoot, {*ended, said->get()}, second);
    }
}

// A second client that joins the first one's daemon while the request is copied follows it to
// the restart with the first. Whichever launcher ends the daemon for the restart, the other's
// client is no failure of its own, also when its call to prepare the restart is held until the
// daemon has gone, and also when the daemon that went was the one that its launcher started.
TEST(PortavoDrive, TwoClientsThatFollowOneRequestBothTakeItThroughTheRestart) {
    for (const char* held : {"", "portavod:daemon.preparingRestart#1=hold5s",
                             "portavod:daemon.preparingRestart#2=hold5s"}) {
        SCOPED_TRACE(held);
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;
        const auto said = std::make_shared<Guarded<std::string>>();
        const auto append = [said](std::string_view bytes) {
            said->with([&](std::string& text) { text.append(bytes); });
        };
        environment::Variables environment;
        if (*held)
            environment["PORTAVO_FAULT_POINT"] = held;
        const Process first =
            must(Process::start({.program = installation::program("portavo-drive"),
                                 .arguments = migration,
                                 .environment = environment,
                                 .onOutput = append,
                                 .onErrorOutput = append}));
        ASSERT_TRUE(
            eventually([&] { return said->get().contains("Request submitted"); }, scaled(120s)))
            << said->get();
        const Drive second = drive({"--root", newRoot.bytes}, {}, 150s, environment);
        const auto ended = first.waitFor(scaled(120s));
        ASSERT_TRUE(ended) << said->get();
        expectBothEndedOneMigration(newRoot, {*ended, said->get()}, second);
    }
}

// SIGTERM ends each program that launches the daemon as its end by itself would: its window or
// client and its daemon end first, the daemon saving the request in flight, and the program exits
// with the signal's status. Nothing of it is left, and the next client takes the request up, which
// the daemon holds still until then so that it is still in flight when the signal comes. So
// does SIGHUP to the program's whole process group, as a terminal sends it when it closes: the
// daemon ends through the launcher's SIGTERM, never by the hang-up, which skips its final save.
TEST(PortavoDrive, EachLauncherEndsItsWindowAndItsDaemonOnSigtermAndTheNextClientGoesOn) {
    const std::vector<Launcher> launchers = {
        {"portavo",
         {},
         [](const HostPath& root, const std::string&, const std::string&) {
             return windowProcessOf(root).has_value();
         }},
        {"portavo-setup",
         {"--short-name", "setup", "--full-name", "Setup"},
         [](const HostPath&, const std::string&, const std::string& logged) {
             return logged.contains("New connection for Progress");
         }},
        {"portavo-drive",
         {},
         [](const HostPath&, const std::string& output, const std::string&) {
             return output.contains("Following the request in flight");
         }},
    };
    std::vector<std::pair<Launcher, bool>> endings;
    for (const Launcher& launcher : launchers) {
        for (const bool hangsUp : {false, true})
            endings.emplace_back(launcher, hangsUp);
    }
    for (const auto& [launcher, hangsUp] : endings) {
        SCOPED_TRACE(
            fmt::format("{}, {}", launcher.program, hangsUp ? "SIGHUP to its group" : "SIGTERM"));
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;

        leaveARequestInFlight(computers);
        if (HasFatalFailure())
            return;

        const auto output = std::make_shared<Guarded<std::string>>();
        const std::size_t loggedBefore = daemonLogOf(newRoot).size();
        const Process running = startLauncher(
            launcher, computers, output, {{"PORTAVO_FAULT_POINT", "portavod:engine.takenUp=hold"}});
        ASSERT_TRUE(eventually(
            [&] {
                return !running.isRunning() ||
                       launcher.isAtWork(newRoot, output->get(),
                                         daemonLogOf(newRoot).substr(loggedBefore));
            },
            60s));
        ASSERT_TRUE(running.isRunning()) << output->get();
        const int signal = hangsUp ? SIGHUP : SIGTERM;
        if (hangsUp)
            ::killpg(running.id(), SIGHUP);
        else
            running.signal(SIGTERM);
        const auto ended = running.waitFor(scaled(120s));
        ASSERT_TRUE(ended) << output->get();
        EXPECT_FALSE(ended->bySignal) << output->get();
        EXPECT_EQ(ended->status, 128 + signal) << output->get();
        EXPECT_THAT(output->get(), HasSubstr("Caught signal 15, exiting"));
        EXPECT_TRUE(processesNaming(newRoot).empty()) << output->get();
        // Its window went before its daemon, and never saw the daemon's end as a crash.
        EXPECT_FALSE(daemonLogOf(newRoot).substr(loggedBefore).contains("Migration daemon crashed"))
            << "its window saw the daemon end";

        std::string said = output->get();
        ASSERT_TRUE(std::filesystem::exists((newRoot / "Library/Portavo/Queue/In-Flight").bytes))
            << said;
        const Drive next = drive(migration);
        EXPECT_TRUE(next.exit.succeeded()) << next.output;
        said += "\nThe next client said:\n" + next.output;
        EXPECT_EQ(archivedRequests(newRoot), 1U) << said << "\nThe daemons logged:\n"
                                                 << daemonLogOf(newRoot);
        EXPECT_THAT(filesNotBrought(folder.path() / "old", newRoot), ::testing::IsEmpty());
        EXPECT_TRUE(processesNaming(newRoot).empty());
    }
}

// A window that a signal of nobody's ends, a crash of it, is said by its launcher, which then
// ends its daemon, keeping the request in flight for the next client, and leaves nothing. A window
// whose launcher is killed ends too, rather than go on with nobody to finish its restart.
TEST(PortavoDrive, EachLaunchersWindowThatCrashesIsSaidAndOneWhoseLauncherIsKilledEnds) {
    std::vector<std::pair<Launcher, bool>> cases;
    for (const Launcher& launcher :
         {Launcher{"portavo", {}, {}},
          Launcher{"portavo-setup", {"--short-name", "setup", "--full-name", "Setup"}, {}}}) {
        for (const bool killsLauncher : {false, true})
            cases.emplace_back(launcher, killsLauncher);
    }
    for (const auto& [launcher, killsLauncher] : cases) {
        SCOPED_TRACE(fmt::format("{}, {} killed", launcher.program,
                                 killsLauncher ? "the launcher" : "the window"));
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;
        leaveARequestInFlight(computers);
        if (HasFatalFailure())
            return;

        const auto output = std::make_shared<Guarded<std::string>>();
        const Process running = startLauncher(launcher, computers, output);
        std::optional<int> window;
        ASSERT_TRUE(eventually(
            [&] {
                window = windowProcessOf(newRoot);
                return window || !running.isRunning();
            },
            60s))
            << output->get();
        ASSERT_TRUE(window) << output->get();
        if (killsLauncher) {
            running.signal(SIGKILL);
            EXPECT_TRUE(eventually([&] { return !windowProcessOf(newRoot); }, 30s));
            // Its daemon stays for the next client, as a killed launcher's does.
            if (const auto daemon = daemonOf(newRoot))
                ::kill(*daemon, SIGTERM);
            EXPECT_TRUE(eventually([&] { return processesNaming(newRoot).empty(); }, 60s));
            continue;
        }
        ::kill(*window, SIGKILL);
        const auto ended = running.waitFor(scaled(120s));
        ASSERT_TRUE(ended) << output->get();
        EXPECT_FALSE(ended->bySignal) << output->get();
        EXPECT_EQ(ended->status, EXIT_FAILURE) << output->get();
        EXPECT_THAT(output->get(), HasSubstr(fmt::format("{}: the window ended with signal {}",
                                                         launcher.program, SIGKILL)));
        EXPECT_THAT(output->get(), HasSubstr("Caught signal 15, exiting"));
        EXPECT_TRUE(processesNaming(newRoot).empty()) << output->get();
        EXPECT_TRUE(std::filesystem::exists((newRoot / "Library/Portavo/Queue/In-Flight").bytes))
            << output->get();
    }
}

/// Whether a thread of the process waits in a read of its standard input.
bool readsItsInput(int process) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/task", process), error)) {
        std::ifstream file(task.path() / "syscall");
        if (std::string line;
            std::getline(file, line) && line.starts_with(fmt::format("{} 0x0 ", SYS_read)))
            return true;
    }
    return false;
}

// A launcher that SIGTERM finds waiting ends at once with the signal's status, and leaves nothing
// of its own running: while it waits for a daemon that is still ending to let go of the root, for
// portavo-startup to finish a pending restart, or for the passwords that portavo-setup and
// portavo-drive read. Each wait here would last until the test ends it.
TEST(PortavoDrive, ALauncherThatWaitsEndsAtOnceOnSigtermAndLeavesNothingOfItsOwn) {
    enum class Wait { ForAnEndingDaemon, ForAPendingRestart, ForThePassword };
    struct Case {
        std::string program;
        Wait wait;
    };
    const std::vector<std::string> setupArguments = {"--short-name", "setup", "--full-name",
                                                     "Setup"};
    for (const auto& [program, wait] :
         std::vector<Case>{{"portavo", Wait::ForAnEndingDaemon},
                           {"portavo", Wait::ForAPendingRestart},
                           {"portavo-setup", Wait::ForAnEndingDaemon},
                           {"portavo-setup", Wait::ForAPendingRestart},
                           {"portavo-setup", Wait::ForThePassword},
                           {"portavo-drive", Wait::ForThePassword}}) {
        SCOPED_TRACE(fmt::format("{}, wait {}", program, static_cast<int>(wait)));
        const SampleMigration computers;
        const auto& [folder, newRoot, migration] = computers;
        const auto said = std::make_shared<Guarded<std::string>>();
        const auto append = [said](std::string_view bytes) {
            said->with([&](std::string& text) { text.append(bytes); });
        };

        // The daemon that a signal ends, and which is held in its ending until it is killed.
        std::optional<Process> ending;
        if (wait == Wait::ForAnEndingDaemon) {
            ending = must(Process::start(
                {.program = installation::program("portavod"),
                 .arguments = {"--root", newRoot.bytes},
                 .environment = {{"PORTAVO_FAULT_POINT", "portavod:daemon.terminating=hold"}},
                 .onOutput = append,
                 .onErrorOutput = append}));
            ASSERT_TRUE(eventually([&] { return said->get().contains("listening"); }, 60s));
            ending->signal(SIGTERM);
            ASSERT_TRUE(eventually([&] { return said->get().contains("held at"); }));
        }
        environment::Variables variables = {{"QT_QPA_PLATFORM", "offscreen"},
                                            {"XDG_RUNTIME_DIR", folder.folder("runtime").bytes}};
        std::filesystem::permissions(variables["XDG_RUNTIME_DIR"],
                                     std::filesystem::perms::owner_all);
        if (wait == Wait::ForAPendingRestart) {
            const SystemRoot open = must(SystemRoot::open(newRoot));
            putFile(preboot::migrationModeMarker(preboot::identifier().value()), "");
            variables["PORTAVO_FAULT_POINT"] = "portavo-startup:startup.renewedBootTime=hold";
        }

        std::vector<std::string> arguments = {"--root", newRoot.bytes};
        if (program == "portavo-setup")
            arguments.insert(arguments.end(), setupArguments.begin(), setupArguments.end());
        if (program == "portavo-drive")
            arguments = {"--root",     newRoot.bytes, "--volume", (folder.path() / "old").bytes,
                         "--password", "anna"};
        Process::Launch launch = {.program = installation::program(program),
                                  .arguments = arguments,
                                  .environment = variables,
                                  .onOutput = append,
                                  .onErrorOutput = append};
        // The password comes on a pipe that stays open and says nothing.
        const HostPath pipe = folder.path() / "input";
        std::optional<FileDescriptor> input;
        if (wait == Wait::ForThePassword) {
            ASSERT_EQ(::mkfifo(pipe.bytes.c_str(), 0600), 0);
            input.emplace(::open(pipe.bytes.c_str(), O_RDWR | O_CLOEXEC));
            if (program == "portavo-setup")
                launch.arguments.emplace_back("--installed");
            launch.arguments.insert(
                launch.arguments.begin(),
                {"-c", R"(exec "$0" "$@" < "$PASSWORD_PIPE")", launch.program.bytes});
            launch.program = HostPath("/bin/sh");
            launch.environment["PASSWORD_PIPE"] = pipe.bytes;
        }
        const std::size_t loggedBefore = daemonLogOf(newRoot).size();
        const Process running = must(Process::start(std::move(launch)));
        const bool waits = eventually(
            [&] {
                switch (wait) {
                case Wait::ForAnEndingDaemon:
                    return daemonLogOf(newRoot)
                        .substr(loggedBefore)
                        .contains("Refusing new clients while the daemon ends");
                case Wait::ForAPendingRestart:
                    return said->get().contains("portavo-startup: held at");
                case Wait::ForThePassword:
                    return readsItsInput(running.id());
                }
                return false;
            },
            30s);
        ASSERT_TRUE(waits) << said->get();
        ASSERT_TRUE(running.isRunning()) << said->get();

        running.signal(SIGTERM);
        const auto ended = running.waitFor(scaled(20s));
        ASSERT_TRUE(ended) << "it went on waiting\n" << said->get();
        EXPECT_FALSE(ended->bySignal) << said->get();
        EXPECT_EQ(ended->status, 128 + SIGTERM) << said->get();
        std::vector<int> left = processesNaming(newRoot);
        if (ending)
            std::erase(left, ending->id());
        EXPECT_THAT(left, ::testing::IsEmpty()) << said->get();

        // What it waited for is still there for the next client.
        if (ending) {
            ending->signal(SIGKILL);
            std::ignore = ending->wait();
        }
        const Drive next = drive({"--root", newRoot.bytes});
        EXPECT_TRUE(next.exit.succeeded() || next.exit.status == 2) << next.output;
        EXPECT_TRUE(processesNaming(newRoot).empty());
    }
}

} // namespace
} // namespace portavo::test
