// Drives a whole migration without a window, as the end-to-end tests and the benchmark need it:
// it starts the root's daemon, customizes and submits the request in a client process, restarts
// the computer when the staged items wait for it, and follows the request to its acknowledgement
// in a second client process.

#include "platform/base/Format.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/FaultPoint.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "rig/drive/Session.h"
#include "service/client/PVClientEnding.h"
#include "service/client/PVDaemonLauncher.h"
#include "service/client/PVMigrationFrom_Client.h"

#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <span>
#include <thread>

using namespace portavo;

namespace {

constexpr int usageStatus = 2;
/// What a migration or a cancel may take without --limit: more than any real one needs.
constexpr Seconds defaultLimit = 12h;
/// How long a client that has outlasted the limit has to end after SIGTERM before SIGKILL.
constexpr Seconds sessionStopLimit = 10s;
/// How many daemons of other clients may end under this one's client before it gives up.
constexpr int daemonsLostLimit = 4;

constexpr std::string_view usage =
    R"(Usage: portavo-drive --root DIR [--volume PATH [--unlock] [--snapshot DATE] | --from NAME]
                     [--password USER]... [--replace] [--peak-memory] [--limit SECONDS]
       portavo-drive --root DIR (--share URL | --device NAME) [--share-password]
                     [--image-password] --snapshot DATE [--password USER]... [--replace]
                     [--limit SECONDS]
       portavo-drive --root DIR --serve [--limit SECONDS]
       portavo-drive --root DIR --cancel [--limit SECONDS]

Migrates everything that the source in PATH offers onto the system root in DIR, keeping both
accounts where names clash (unless --replace), through the restart to its acknowledgement. If
a request is in flight, it finishes that one instead and needs no source. With --serve it
offers the system in DIR to another computer on the network instead, confirms the code that
it is shown, and serves until it is ended with SIGTERM. With --cancel it cancels the request
in flight, as a person would in the window, and waits until the daemon has let go of it; one
that ended before the cancel took hold is no cancel. It needs root.

  --root DIR        the system root that is "this computer"
  --volume PATH     the source: a folder, an image file or a block device
  --unlock          the source is an encrypted volume: it is unlocked with the password on
                    the first line of the standard input
  --snapshot DATE   the source: the dated backup on the backup volume in PATH that completed on
                    DATE (such as 2026-12-06, in UTC) or at DATE (such as 2026-12-06T09:30:00Z)
  --from NAME       the source: the computer of that name on the network, which serves its
                    system (portavo-drive --serve there); it is paired with on the way. A PC
                    of that name (portavo-pcagent there) gives all its users, their
                    components, its own and its other disks' components and the managed
                    custom paths
  --share URL       the backups are on the share at URL (such as smb://anna@server/Backups),
                    which is added by its address and connected
  --device NAME     the backups are on the first share of the network backup device of that
                    name, which is found on the network and connected
  --share-password  types a password for the share
  --image-password  types a password for the encrypted backup images on the share
  --serve           serves the system root as the source of another computer
  --password USER   types a password for the source's account USER. The passwords are read from
                    the standard input, one line each: the volume's, the share's, the
                    images', then the accounts' in the order of the options. Without one an
                    account keeps its password.
  --replace         where names clash, the source's account replaces the one on DIR, whose
                    home folder is kept beside the new one
  --peak-memory     prints at the end the most memory that one of the daemons it started held
                    at once, with the tools that it ran
  --limit SECONDS   gives up once the run has taken that long, says where it stood, and ends
                    the processes that it started; a request in flight stays in flight, and
                    the next run takes it up. Without it a migration or a cancel may take 12
                    hours, and serving has no end
  --help            shows this text

Exits 0 when the request is archived without a fatal message, 1 when it failed or was
cancelled, 2 for wrong usage or no usable source, and 128 and the signal's number when SIGTERM,
SIGINT or SIGHUP ended it, once its client and its daemon have ended.
)";

struct Options {
    HostPath root;
    std::optional<HostPath> volume;
    std::optional<std::string> snapshot;
    std::vector<std::string> passwordUsers;
    bool unlocksVolume = false;
    bool reportsPeakMemory = false;
    bool replacesAccounts = false;
    bool cancels = false;
    std::optional<std::string> fromComputer;
    std::optional<std::string> share;
    std::optional<std::string> device;
    bool typesSharePassword = false;
    bool typesImagePassword = false;
    bool serves = false;
    std::optional<Seconds> limit;
    /// Run as one of the client processes.
    bool session = false;
};

std::optional<Options> parse(std::span<char*> arguments) {
    Options options;
    bool hasRoot = false;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view option = arguments[index];
        if (option == "--session") {
            options.session = true;
            continue;
        }
        if (option == "--peak-memory") {
            options.reportsPeakMemory = true;
            continue;
        }
        if (option == "--cancel") {
            options.cancels = true;
            continue;
        }
        if (option == "--replace") {
            options.replacesAccounts = true;
            continue;
        }
        if (option == "--unlock") {
            options.unlocksVolume = true;
            continue;
        }
        if (option == "--serve") {
            options.serves = true;
            continue;
        }
        if (option == "--share-password" || option == "--image-password") {
            (option == "--share-password" ? options.typesSharePassword
                                          : options.typesImagePassword) = true;
            continue;
        }
        if (index + 1 >= arguments.size())
            return std::nullopt;
        const std::string value = arguments[++index];
        if (option == "--root" && !hasRoot) {
            options.root = HostPath(value);
            hasRoot = true;
        } else if (option == "--volume" && !options.volume && !options.fromComputer) {
            options.volume = HostPath(value);
        } else if (option == "--snapshot" && !options.snapshot) {
            options.snapshot = value;
        } else if (option == "--from" && !options.volume && !options.fromComputer) {
            options.fromComputer = value;
        } else if ((option == "--share" || option == "--device") && !options.volume &&
                   !options.fromComputer && !options.share && !options.device) {
            (option == "--share" ? options.share : options.device) = value;
        } else if (option == "--password") {
            options.passwordUsers.push_back(value);
        } else if (option == "--limit" && !options.limit) {
            unsigned seconds = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (error != std::errc() || end != value.data() + value.size() || seconds == 0)
                return std::nullopt;
            options.limit = Seconds(seconds);
        } else {
            return std::nullopt;
        }
    }
    const bool onShare = options.share || options.device;
    if (!hasRoot || (options.serves && (options.volume || options.fromComputer || onShare)) ||
        (options.cancels &&
         (options.serves || options.volume || options.fromComputer || onShare)) ||
        (options.unlocksVolume && !options.volume) ||
        (options.snapshot && !options.volume && !onShare) || (onShare && !options.snapshot) ||
        ((options.typesSharePassword || options.typesImagePassword) && !onShare) ||
        (options.share && !Url::parse(*options.share)))
        return std::nullopt;
    return options;
}

struct Passwords {
    /// Of the encrypted volume.
    std::optional<std::string> volume;
    /// Of the share, and of the encrypted backup images on it.
    std::optional<std::string> share;
    std::optional<std::string> image;
    /// For the users.
    std::map<std::string, std::string> users;
};

bool hasSource(const Options& options) {
    return options.volume || options.fromComputer || options.share || options.device;
}

/// The passwords read from the standard input: the volume's, the share's and the images' first,
/// then the users'.
std::optional<Passwords> readPasswords(const Options& options) {
    Passwords passwords;
    for (auto [wanted, slot] : {std::pair{options.unlocksVolume, &passwords.volume},
                                std::pair{options.typesSharePassword, &passwords.share},
                                std::pair{options.typesImagePassword, &passwords.image}}) {
        std::string password;
        if (wanted && !std::getline(std::cin, password))
            return std::nullopt;
        if (wanted)
            *slot = password;
    }
    for (const std::string& user : options.passwordUsers) {
        std::string password;
        if (!std::getline(std::cin, password))
            return std::nullopt;
        passwords.users[user] = password;
    }
    return passwords;
}

/// Offers this computer's system through its daemon, and confirms every code that the server
/// shows, until a signal ends the process.
int serveThisComputer() {
    const auto client = PVMigrationFrom_Client::create();
    const Observation confirm = client->passcode.observe(
        [client = std::weak_ptr(client)](const std::optional<std::uint64_t>& code) {
            if (auto alive = client.lock(); alive && code) {
                fmt::print("Confirming the code\n");
                std::fflush(stdout);
                alive->acceptTrustedPassCode();
            }
        });
    const Observation paired = client->paired.observe([](const bool& isPaired) {
        if (isPaired) {
            fmt::print("Paired\n");
            std::fflush(stdout);
        }
    });
    client->startServingRemoteDralsUsingSourcePath("/", std::nullopt);
    if (!client->serving.get()) {
        fmt::print(stderr, "portavo-drive: cannot serve this computer ({})\n",
                   client->unableToStartServerReason.get());
        return 1;
    }
    fmt::print("Serving\n");
    std::fflush(stdout);
    Event ended;
    const Observation crashed = client->daemonCrashed.observe([ended](const bool& gone) {
        if (gone)
            ended.set();
    });
    ended.wait();
    fmt::print(stderr, "portavo-drive: the daemon went away\n");
    return 1;
}

int runSession(const Options& options) {
    const auto root = SystemRoot::open(options.root);
    if (!root) {
        fmt::print(stderr, "portavo-drive: {}\n", root.error().message());
        return 1;
    }
    if (options.serves) {
        Queue::global().async([] { MainQueue::quit(serveThisComputer()); });
        exitProcess(MainQueue::run());
    }
    const auto passwords = readPasswords(options);
    if (!passwords)
        return usageStatus;
    const auto session = drive::Session::create(
        {.hasSource = hasSource(options),
         .passwords = passwords->users,
         .replacesAccounts = options.replacesAccounts,
         .cancels = options.cancels,
         .volumePassword = passwords->volume,
         .fromComputer = options.fromComputer,
         .snapshot = options.snapshot,
         .share = {.share = options.share ? Url::parse(*options.share) : std::nullopt,
                   .device = options.device,
                   .sharePassword = passwords->share,
                   .imagePassword = passwords->image}});
    Queue::global().async([session] { MainQueue::quit(static_cast<int>(session->run())); });
    exitProcess(MainQueue::run());
}

/// Says so when a signal ended the run.
bool saysEndedBySignal() {
    const auto signal = PVClientEnding::shared().signal();
    if (signal)
        fmt::print(stderr, "portavo-drive: ended by signal {}\n", *signal);
    return signal.has_value();
}

/// What a client process says, passed on as it comes; the end is kept for a message.
class Relay {
public:
    void pass(std::string_view bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
        m_said.with([&](std::string& said) {
            said.append(bytes);
            if (said.size() > keptBytes)
                said.erase(0, said.size() - keptBytes);
        });
    }

    /// The last line that is not empty.
    std::string lastLine() const {
        std::string said = m_said.get();
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        const auto start = said.rfind('\n');
        return start == std::string::npos ? said : said.substr(start + 1);
    }

private:
    static constexpr std::size_t keptBytes = 4096;
    Guarded<std::string> m_said;
};

/// Waits for the end of the daemon that the launcher started, which went away under its client,
/// and answers whether it ended on SIGTERM, saving its request; any other end of it, a crash
/// above all, it says.
bool ownDaemonEndedOnSigterm(const PVDaemonLauncher& launcher) {
    const auto ended = launcher.daemon()->waitFor(PVDaemonLauncher::stopLimit);
    if (ended && !ended->bySignal && ended->status == SIGTERM)
        return true;
    if (!ended)
        fmt::print(stderr, "portavo-drive: the daemon went away, and does not end\n");
    else
        fmt::print(stderr, "portavo-drive: the daemon ended with {} {}\n",
                   ended->bySignal ? "signal" : "status", ended->status);
    return false;
}

/// Runs one client process to its end, or until the deadline, when it is ended and the error
/// says what it was doing and what it last said. `task` is what the client does.
Result<Process::Exit> startSession(const Options& options, bool withSource,
                                   const std::string& input,
                                   std::optional<Clock::TimePoint> deadline,
                                   std::string_view task) {
    std::vector<std::string> arguments{"--session", "--root", std::string(options.root.bytes)};
    if (options.replacesAccounts)
        arguments.push_back("--replace");
    if (options.cancels)
        arguments.push_back("--cancel");
    if (options.serves)
        arguments.push_back("--serve");
    if (withSource && options.fromComputer) {
        arguments.insert(arguments.end(), {"--from", *options.fromComputer});
        for (const std::string& user : options.passwordUsers)
            arguments.insert(arguments.end(), {"--password", user});
    } else if (withSource && (options.share || options.device)) {
        arguments.insert(arguments.end(), {options.share ? "--share" : "--device",
                                           options.share ? *options.share : *options.device,
                                           "--snapshot", *options.snapshot});
        if (options.typesSharePassword)
            arguments.push_back("--share-password");
        if (options.typesImagePassword)
            arguments.push_back("--image-password");
        for (const std::string& user : options.passwordUsers)
            arguments.insert(arguments.end(), {"--password", user});
    } else if (withSource) {
        arguments.insert(arguments.end(), {"--volume", std::string(options.volume->bytes)});
        if (options.unlocksVolume)
            arguments.push_back("--unlock");
        if (options.snapshot)
            arguments.insert(arguments.end(), {"--snapshot", *options.snapshot});
        for (const std::string& user : options.passwordUsers)
            arguments.insert(arguments.end(), {"--password", user});
    }
    const auto relay = std::make_shared<Relay>();
    Process session =
        TRY(Process::start({.program = installation::program("portavo-drive"),
                            .arguments = arguments,
                            .input = input,
                            .onOutput = [relay](std::string_view bytes) { relay->pass(bytes); },
                            .leadsProcessGroup = true}));
    PVClientEnding::shared().keep(PVClientEnding::Part::Client, session.handle());
    if (!deadline)
        return session.wait();
    if (const auto exit = session.waitFor(std::max(*deadline - Clock::now(), Seconds(0))))
        return *exit;

    // One that was stopped takes the signal once it goes on.
    session.signal(SIGTERM);
    session.signal(SIGCONT);
    if (!session.waitFor(sessionStopLimit)) {
        session.signal(SIGKILL);
        std::ignore = session.waitFor(sessionStopLimit);
    }
    const std::string last = relay->lastLine();
    return fail(PlatformError::TimedOut,
                fmt::format("the run took longer than its limit while the client {}, which was "
                            "ended; {}",
                            task,
                            last.empty() ? std::string("it had said nothing")
                                         : fmt::format("the last it said was: {}", last)));
}

/// Takes the migration through the restart to its acknowledgement, with the daemons of the
/// launcher.
int driveToArchive(const Options& options, PVDaemonLauncher& launcher, const std::string& input,
                   std::optional<Clock::TimePoint> deadline) {
    const auto ensureDaemon = [&launcher] {
        const auto started = launcher.ensureDaemon();
        if (!started && !saysEndedBySignal())
            fmt::print(stderr, "portavo-drive: {}\n", started.error().message());
        return started.has_value();
    };
    if (!ensureDaemon())
        return 1;
    // Between the daemon's answer to the launcher and the client's first call, where another
    // launcher may end that daemon.
    faultPoint("drive.joinedDaemon");
    bool restarted = false;
    bool withSource = hasSource(options);
    // Other clients' daemons that ended under this one's client, each of which it may have joined
    // in turn; each wait for the next is bound by the launcher's start limit.
    int daemonsLost = 0;
    for (;;) {
        if (saysEndedBySignal())
            return 1;
        const std::string_view task = options.serves    ? "serves this computer"
                                      : options.cancels ? "cancels the request in flight"
                                      : restarted       ? "follows the request after the restart"
                                      : withSource
                                          ? "submits the request and follows it to the restart"
                                          : "follows the request in flight";
        const auto ended =
            startSession(options, withSource, withSource ? input : "", deadline, task);
        if (saysEndedBySignal())
            return 1;
        if (!ended) {
            fmt::print(stderr, "portavo-drive: {}\n", ended.error().message());
            if (ended.error().is(PlatformError::TimedOut))
                fmt::print(stderr, "portavo-drive: the request in flight, if any, stays in "
                                   "flight, and the next run takes it up\n");
            return 1;
        }
        if (ended->bySignal) {
            fmt::print(stderr, "portavo-drive: the client ended with signal {}\n", ended->status);
            return 1;
        }
        using enum drive::SessionEnd;
        if (ended->status == static_cast<int>(DaemonGoneBeforeTakeUp) ||
            ended->status == static_cast<int>(DaemonGone)) {
            // Only another client's daemon, which that client ended: the end of this launcher's
            // own is the end of the run, as a killed one is a crash of it.
            if (launcher.daemon()) {
                std::ignore = ownDaemonEndedOnSigterm(launcher);
                return 1;
            }
            if (++daemonsLost > daemonsLostLimit || !ensureDaemon())
                return 1;
            // The request in flight needs no source to be followed, and is never submitted twice.
            withSource &= ended->status == static_cast<int>(DaemonGoneBeforeTakeUp);
            continue;
        }
        if (ended->status == static_cast<int>(DaemonGoneAtRestart)) {
            // Ended for another client's restart, which that client's launcher finishes, or this
            // one once that one has gone; the request after it is followed as any other in flight.
            if ((launcher.daemon() && !ownDaemonEndedOnSigterm(launcher)) ||
                ++daemonsLost > daemonsLostLimit || !ensureDaemon())
                return 1;
            withSource = false;
            continue;
        }
        if (ended->status != static_cast<int>(RestartDue))
            return ended->status;
        if (restarted) {
            fmt::print(stderr, "portavo-drive: the request waits for a second restart\n");
            return 1;
        }
        if (const auto done = launcher.restart(); !done) {
            if (saysEndedBySignal())
                return 1;
            fmt::print(stderr, "portavo-drive: the restart failed: {}\n", done.error().message());
            return 1;
        }
        restarted = true;
        withSource = false;
    }
}

int migrate(const Options& options) {
    // Before the process makes any thread.
    PVClientEnding::holdSignals();
    if (options.volume && !std::filesystem::exists(options.volume->bytes)) {
        fmt::print(stderr, "portavo-drive: there is no {}\n", *options.volume);
        return usageStatus;
    }
    const auto root = SystemRoot::open(options.root);
    if (!root) {
        fmt::print(stderr, "portavo-drive: {}\n", root.error().message());
        return usageStatus;
    }
    // A signal ends the wait for the passwords, which would otherwise last as long as the input
    // stays open. Nothing is kept yet; the signal just wakes the wait.
    const Event passwordsRead;
    PVClientEnding::shared().routeSignals([passwordsRead] { passwordsRead.set(); });
    std::string input;
    if (hasSource(options)) {
        const auto read = std::make_shared<std::optional<Passwords>>();
        std::thread([options, read, passwordsRead] {
            *read = readPasswords(options);
            passwordsRead.set();
        }).detach();
        passwordsRead.wait();
        if (PVClientEnding::shared().signal())
            return 1;
        const auto& passwords = *read;
        if (!passwords) {
            fmt::print(stderr, "portavo-drive: fewer passwords than options that ask for one\n");
            return usageStatus;
        }
        for (const auto& typed : {passwords->volume, passwords->share, passwords->image})
            if (typed)
                input += *typed + "\n";
        for (const std::string& user : options.passwordUsers)
            input += passwords->users.at(user) + "\n";
    }

    PVDaemonLauncher launcher(
        {.root = options.root,
         .volumes = options.volume ? std::vector{*options.volume} : std::vector<HostPath>{}});

    // Serving has no end of its own.
    const std::optional<Seconds> limit = options.limit    ? options.limit
                                         : options.serves ? std::nullopt
                                                          : std::optional(defaultLimit);
    const auto deadline =
        limit ? std::optional<Clock::TimePoint>(Clock::now() + *limit) : std::nullopt;
    const int status = driveToArchive(options, launcher, input, deadline);
    if (options.reportsPeakMemory && !PVClientEnding::shared().signal() && launcher.stopDaemon())
        fmt::print("The daemon held at most {} KiB\n", launcher.endedDaemonsPeakMemoryKiB());
    return status;
}

} // namespace

int main(int count, char** arguments) {
    const std::span<char*> given(arguments, count);
    if (given.size() == 2 && std::string_view(given[1]) == "--help") {
        fmt::print("{}", usage);
        return 0;
    }
    const auto options = parse(given);
    if (!options) {
        fmt::print(stderr, "{}", usage);
        return usageStatus;
    }
    if (options->session)
        return runSession(*options);
    // Once the launcher has gone, and with it the daemon.
    const int status = migrate(*options);
    return PVClientEnding::shared().exitStatus().value_or(status);
}
