#include "service/client/PVDaemonLauncher.h"

#include "platform/base/Format.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Proxy.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/FaultPoint.h"
#include "platform/system/processes/Signals.h"
#include "platform/system/root/Preboot.h"
#include "platform/system/root/SystemRoot.h"
#include "service/client/PVClientEnding.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace portavo {

const Seconds PVDaemonLauncher::answerLimit = 5s * PORTAVO_TEST_TIME_SCALE;

namespace {

/// Fails once a signal has come to end the program: nothing more is started or waited for.
Result<void> unlessEnding() {
    if (const auto signal = PVClientEnding::shared().signal())
        return fail(PlatformError::Failed, fmt::format("Ended by signal {}.", *signal));
    return {};
}

} // namespace

PVDaemonLauncher::~PVDaemonLauncher() {
    std::ignore = stopDaemon();
}

Result<void> PVDaemonLauncher::stopDaemon() {
    if (!m_daemon)
        return {};
    m_daemon->signal(SIGTERM);
    const auto ended = m_daemon->waitFor(stopLimit);
    if (!ended)
        return fail(PlatformError::TimedOut, "The daemon did not end.");
    m_endedDaemonsPeakMemoryKiB = std::max(m_endedDaemonsPeakMemoryKiB, ended->peakMemoryKiB);
    m_daemon.reset();
    return {};
}

std::optional<PVDaemonLauncher::Listening> PVDaemonLauncher::listeningDaemon() {
    // A connection neither blocks nor waits to be accepted, and fails at once when nobody
    // listens. That a socket takes it says nothing more: a killed daemon keeps its socket and
    // the root until its last thread has finished what it was doing on the disk, and accepts
    // nothing meanwhile, and one that a signal is ending refuses new clients. So a daemon counts
    // only once it answers: an unknown system's server version, which looks nothing up. One that
    // ends or refuses while asked fails the call at once.
    const auto probe = ipc::Connection::createPrivileged(PVDUtilitiesProtocol::serviceName);
    probe->resume();
    const auto peer = probe->isValid() ? probe->peer() : std::nullopt;
    if (!peer) {
        probe->invalidate();
        return std::nullopt;
    }
    const Event settled;
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    {
        const ipc::Proxy<PVDUtilitiesProtocol> proxy(probe,
                                                     [settled](const Error&) { settled.set(); });
        proxy.send<&PVDUtilitiesProtocol::migrationServerVersionForSystem>(
            PVSystemID(), ipc::Reply<std::optional<std::string>>(
                              [settled, answered](const std::optional<std::string>&) {
                                  *answered = true;
                                  settled.set();
                              }));
        // A signal ends the wait: nothing more is started then, whatever the daemon answers.
        const Clock::TimePoint deadline = Clock::now() + answerLimit;
        while (!settled.waitFor(100ms) && Clock::now() < deadline &&
               !PVClientEnding::shared().signal()) {
        }
    }
    // The daemon counts the connection as a client once it has accepted it; this ends it.
    probe->invalidate();
    return Listening{
        .processId = peer->processId, .process = probe->peerProcess(), .answers = *answered};
}

bool PVDaemonLauncher::daemonAnswers() {
    const auto listening = listeningDaemon();
    return listening && listening->answers;
}

Result<void> PVDaemonLauncher::ensureDaemon() {
    // Its own daemon too counts only while it answers: one that a signal ends takes no client.
    if (m_daemon && !m_daemon->isRunning())
        m_daemon.reset();
    if (daemonAnswers())
        return {};
    return startAfterStartup(false);
}

Result<void> PVDaemonLauncher::restart() {
    // The daemon that is ended need not answer: one that is busy, or ending already, would still
    // hold the root, and the daemon joined after the restart would be that same one.
    if (m_daemon && m_daemon->isRunning()) {
        TRY(stopDaemon());
    } else if (const auto listening = listeningDaemon()) {
        // A signal that came while it was asked ends the restart here.
        TRY(unlessEnding());
        TRY(endListening(*listening));
    }
    m_daemon.reset();
    return startAfterStartup(true);
}

Result<void> PVDaemonLauncher::endListening(const Listening& listening) {
    // By its number only where the system gives no handle of a connection's peer: the number may
    // have come to name another process since the probe.
    if (!listening.process)
        return signals::terminate(listening.processId, stopLimit);
    listening.process.signal(SIGTERM);
    if (!listening.process.waitFor(stopLimit))
        return fail(PlatformError::TimedOut, "The daemon did not end.");
    return {};
}

Result<void> PVDaemonLauncher::startAfterStartup(bool finishesRestart) {
    TRY(unlessEnding());
    // The one that holds the root finishes the restart itself before it starts its daemon. The
    // marker is read only now: a killed daemon's last thread may have written it since the caller
    // looked, while its socket still took connections, and let go of the root just before this.
    if ((finishesRestart || preboot::isInMigrationMode()) &&
        TRY(runStartup()) == Claim::HeldByAnother)
        return joinHolder();
    Claim claim = TRY(startDaemon());
    // Written later still, between the reading and the daemon's start: once more, after it.
    if (claim == Claim::RestartIsPending) {
        if (TRY(runStartup()) == Claim::HeldByAnother)
            return joinHolder();
        claim = TRY(startDaemon());
    }
    if (claim == Claim::HeldByAnother)
        return joinHolder();
    if (claim == Claim::RestartIsPending)
        return fail(PlatformError::Failed,
                    "portavod did not start: the root waits for its restart to be finished.");
    return {};
}

Result<void> PVDaemonLauncher::joinHolder() {
    const Clock::TimePoint deadline = Clock::now() + startLimit;
    while (!daemonAnswers()) {
        if (Clock::now() >= deadline)
            return fail(PlatformError::Failed, "portavod did not start: another process holds "
                                               "the root, and no daemon of it answers.");
        // A holder that was ending has let go of the root and left no daemon to join. Another
        // client may claim it first, and is joined in turn.
        if (!SystemRoot::isLocked() && !daemonAnswers()) {
            const bool restartIsPending = preboot::isInMigrationMode();
            if ((!restartIsPending || TRY(runStartup()) == Claim::Taken) &&
                TRY(startDaemon()) == Claim::Taken)
                return {};
        }
        // Nothing announces the other daemon's socket, so it is looked for in slices.
        std::ignore = PVClientEnding::shared().waitForSignal(100ms);
        TRY(unlessEnding());
    }
    return {};
}

Result<PVDaemonLauncher::Claim> PVDaemonLauncher::runStartup() const {
    // What it says goes on line by line as it comes, but that another holds the root: no failure
    // of this launcher, which joins the other one.
    struct Errors {
        std::string held;
        /// Only on the process's output thread, until it has ended.
        std::string line;
    };
    const auto errors = std::make_shared<Errors>(
        Errors{.held = PVRootIsHeldLine("portavo-startup", m_options.root.bytes), .line = {}});
    const auto onErrorOutput = [errors](std::string_view bytes) {
        for (const char byte : bytes) {
            errors->line.push_back(byte);
            if (byte != '\n')
                continue;
            if (errors->line != errors->held)
                std::fwrite(errors->line.data(), 1, errors->line.size(), stderr);
            errors->line.clear();
        }
    };
    const Process startup =
        TRY(Process::start({.program = installation::program("portavo-startup"),
                            .arguments = {"--root", std::string(m_options.root.bytes)},
                            .onErrorOutput = onErrorOutput,
                            .leadsProcessGroup = true}));
    // It may be ended at any moment, and the next run finishes what it began.
    PVClientEnding::shared().keep(PVClientEnding::Part::Daemon, startup.handle());
    const auto ended = startup.waitFor(startLimit);
    if (!ended) {
        // It would hold the root after the caller has given up on it.
        startup.signal(SIGKILL);
        std::ignore = startup.wait();
        return fail(PlatformError::TimedOut, "portavo-startup did not end in time.");
    }
    // Its output is all handled once it has ended: what a killed one began to say.
    std::fwrite(errors->line.data(), 1, errors->line.size(), stderr);
    if (!ended->bySignal && ended->status == kPVRootIsHeldExitStatus)
        return Claim::HeldByAnother;
    if (!ended->succeeded())
        return fail(PlatformError::Failed,
                    fmt::format("portavo-startup ended with {} {}.",
                                ended->bySignal ? "signal" : "status", ended->status));
    return Claim::Taken;
}

Result<PVDaemonLauncher::Claim> PVDaemonLauncher::startDaemon() {
    // Counted too, so that a test may hold the start of a restart's daemon rather than the first.
    faultPoint("launcher.startingDaemon");
    countedFaultPoint("launcher.startingDaemon");
    std::vector<std::string> arguments{"--root", std::string(m_options.root.bytes)};
    for (const HostPath& volume : m_options.volumes) {
        arguments.emplace_back("--volume");
        arguments.emplace_back(volume.bytes);
    }
    // The daemon says when its services take connections, and says nothing else there.
    struct Readiness {
        Event event;
        std::atomic<bool> isListening = false;
        /// Only on the process's output thread, until it has ended.
        std::string seen;
        std::string errors;
    };
    const auto readiness = std::make_shared<Readiness>();
    const auto onOutput = [readiness](std::string_view bytes) {
        readiness->seen.append(bytes);
        if (readiness->seen.contains('\n') && !readiness->isListening) {
            std::fwrite(readiness->errors.data(), 1, readiness->errors.size(), stderr);
            readiness->isListening = true;
            readiness->event.set();
        }
    };
    // What it says on its error output is held back until it listens: a daemon that finds the
    // root held by another is no failure of this launcher, which joins the other one.
    const auto onErrorOutput = [readiness](std::string_view bytes) {
        if (readiness->isListening)
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        else
            readiness->errors.append(bytes);
    };
    Process daemon = TRY(Process::start({.program = installation::program("portavod"),
                                         .arguments = std::move(arguments),
                                         .onOutput = onOutput,
                                         .onErrorOutput = onErrorOutput,
                                         .leadsProcessGroup = true}));
    // Kept as soon as it runs, before it listens, so that a signal never misses it.
    PVClientEnding::shared().keep(PVClientEnding::Part::Daemon, daemon.handle());
    // The line wakes the wait at once; a daemon that ends before it is noticed within a slice.
    const Clock::TimePoint deadline = Clock::now() + startLimit;
    while (!readiness->event.waitFor(100ms) && daemon.isRunning() && Clock::now() < deadline) {
    }
    if (!readiness->isListening) {
        // One that is stuck would hold the root after the caller has given up on it.
        std::optional<Process::Exit> ended;
        if (daemon.isRunning()) {
            daemon.signal(SIGTERM);
            ended = daemon.waitFor(stopLimit);
        } else {
            ended = daemon.wait();
        }
        if (ended && !ended->bySignal && ended->status == kPVRootIsHeldExitStatus)
            return Claim::HeldByAnother;
        // It refuses to start over a pending restart, and says so, which is the launcher's to
        // finish.
        if (ended && !ended->bySignal && ended->status == EXIT_FAILURE &&
            preboot::isInMigrationMode())
            return Claim::RestartIsPending;
        // Its output is all handled once it has ended.
        if (ended)
            std::fwrite(readiness->errors.data(), 1, readiness->errors.size(), stderr);
        return fail(PlatformError::Failed, "portavod did not start.");
    }
    m_daemon = std::move(daemon);
    return Claim::Taken;
}

} // namespace portavo
