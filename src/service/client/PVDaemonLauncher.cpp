#include "service/client/PVDaemonLauncher.h"

#include "platform/base/Format.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Signals.h"
#include "platform/system/root/Preboot.h"
#include "service/protocol/PVDProgressProtocol.h"

#include <atomic>
#include <csignal>

namespace portavo {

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

std::optional<int> PVDaemonLauncher::runningDaemon() {
    // A connection neither blocks nor waits to be accepted, and fails at once when nobody
    // listens. The daemon counts it as a client only once it has been accepted, which
    // invalidating it here forestalls or ends.
    const auto probe = ipc::Connection::createPrivileged(PVDProgressProtocol::serviceName);
    probe->resume();
    const auto peer = probe->isValid() ? probe->peer() : std::nullopt;
    probe->invalidate();
    return peer ? std::optional(peer->processId) : std::nullopt;
}

Result<void> PVDaemonLauncher::ensureDaemon() {
    if (m_daemon && m_daemon->isRunning())
        return {};
    m_daemon.reset();
    if (runningDaemon())
        return {};
    if (preboot::isInMigrationMode())
        TRY(runStartup());
    return startDaemon();
}

Result<void> PVDaemonLauncher::restart() {
    if (m_daemon && m_daemon->isRunning())
        TRY(stopDaemon());
    else if (const auto running = runningDaemon())
        TRY(signals::terminate(*running, stopLimit));
    m_daemon.reset();
    TRY(runStartup());
    return startDaemon();
}

Result<void> PVDaemonLauncher::runStartup() const {
    const auto ended =
        TRY(Process::run({.program = installation::program("portavo-startup"),
                          .arguments = {"--root", std::string(m_options.root.bytes)}},
                         startLimit));
    if (!ended.succeeded())
        return fail(PlatformError::Failed,
                    fmt::format("portavo-startup ended with {} {}.",
                                ended.bySignal ? "signal" : "status", ended.status));
    return {};
}

Result<void> PVDaemonLauncher::startDaemon() {
    std::vector<std::string> arguments{"--root", std::string(m_options.root.bytes)};
    for (const HostPath& volume : m_options.volumes) {
        arguments.emplace_back("--volume");
        arguments.emplace_back(volume.bytes);
    }
    // The daemon says when its services take connections, and says nothing else there.
    struct Readiness {
        Event event;
        std::atomic<bool> isListening = false;
        /// Only on the process's output thread.
        std::string seen;
    };
    const auto readiness = std::make_shared<Readiness>();
    const auto onOutput = [readiness](std::string_view bytes) {
        readiness->seen.append(bytes);
        if (readiness->seen.contains('\n')) {
            readiness->isListening = true;
            readiness->event.set();
        }
    };
    Process daemon = TRY(Process::start({.program = installation::program("portavod"),
                                         .arguments = std::move(arguments),
                                         .onOutput = onOutput}));
    // The line wakes the wait at once; a daemon that ends before it is noticed within a slice.
    const Clock::TimePoint deadline = Clock::now() + startLimit;
    while (!readiness->event.waitFor(100ms) && daemon.isRunning() && Clock::now() < deadline) {
    }
    if (!readiness->isListening) {
        // One that is stuck would hold the root after the caller has given up on it.
        if (daemon.isRunning()) {
            daemon.signal(SIGTERM);
            std::ignore = daemon.waitFor(stopLimit);
        }
        return fail(PlatformError::Failed, "portavod did not start.");
    }
    m_daemon = std::move(daemon);
    return {};
}

} // namespace portavo
