#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"
#include "platform/system/processes/Process.h"
#include "platform/system/processes/ProcessHandle.h"

#include <optional>
#include <vector>

namespace portavo {

/// Gives a client a daemon of its system root. The caller has opened the root with SystemRoot,
/// without locking it. One thread at a time. The daemon that it started ends with it, and with
/// the signals that end the program once it has routed them (PVClientEnding): it keeps its
/// daemon and portavo-startup there, and gives up its waits when a signal comes.
///
///     PVDaemonLauncher launcher({.root = folder, .volumes = {disk}});
///     TRY(launcher.ensureDaemon());   // then connect to the services
///     ...
///     TRY(launcher.restart());        // what a restart of the computer means here
class PVDaemonLauncher {
public:
    struct Options {
        HostPath root;
        /// Given to a daemon that this launcher starts.
        std::vector<HostPath> volumes = {};
    };

    /// What a daemon or the start-up program may take before it counts as stuck.
    static constexpr Seconds startLimit = 60s;
    static constexpr Seconds stopLimit = 330s;
    /// What a running daemon may take to answer a call before it counts as one that is ending:
    /// 5 s, longer in a build whose tests' limits are scaled.
    static const Seconds answerLimit;

    explicit PVDaemonLauncher(Options options) : m_options(std::move(options)) {}
    /// Ends the daemon that it started as a signal would, so that the daemon saves what it must.
    ~PVDaemonLauncher();
    PVDaemonLauncher(const PVDaemonLauncher&) = delete;
    PVDaemonLauncher& operator=(const PVDaemonLauncher&) = delete;

    /// Joins the root's running daemon. Else it finishes a restart that is pending, with
    /// portavo-startup, and starts a daemon, returning once its services take connections. When
    /// another client got to the root first and is still starting its daemon, it joins that one
    /// once it answers. A daemon that was killed may take connections for seconds after, while
    /// its last threads finish their work on the disk, and answer none, and one that a signal
    /// ends refuses them: it waits, up to the start limit, until that one lets go of the root,
    /// then starts its own.
    Result<void> ensureDaemon();
    /// Ends the root's daemon with SIGTERM, also one that does not answer in time, and waits for
    /// its end; runs portavo-startup and starts a daemon anew, or joins the one that another
    /// client started meanwhile. It never joins the daemon that it ended.
    Result<void> restart();
    /// Ends the daemon that it started, if it still runs, as the destructor would.
    Result<void> stopDaemon();

    /// The daemon that this launcher started; null if it joined one.
    const std::optional<Process>& daemon() const { return m_daemon; }
    /// The most memory that one of the daemons it started and saw end held at once.
    std::uint64_t endedDaemonsPeakMemoryKiB() const { return m_endedDaemonsPeakMemoryKiB; }

private:
    /// Whether a program that the launcher ran had the root to itself, and whether a daemon found
    /// the root waiting for its restart to be finished.
    enum class Claim { Taken, HeldByAnother, RestartIsPending };

    /// The process that takes connections on the root's services, if one does, and whether it
    /// answers as a daemon that runs does.
    struct Listening {
        int processId = 0;
        /// Held since the probe connected, so that its end never reaches a process that took
        /// its number since; empty where the system gives none.
        ProcessHandle process;
        bool answers = false;
    };
    static std::optional<Listening> listeningDaemon();
    static bool daemonAnswers();
    /// Ends it with SIGTERM, and waits up to the stop limit for its end.
    static Result<void> endListening(const Listening& listening);
    /// Runs portavo-startup first when `finishesRestart` or when a restart is pending, then starts
    /// a daemon.
    Result<void> startAfterStartup(bool finishesRestart);
    Result<Claim> runStartup() const;
    Result<Claim> startDaemon();
    /// Waits up to the start limit for the daemon of the process that holds the root to answer.
    /// When the holder lets go of the root without one, as one that was ending does, it starts
    /// its own in the time that is left.
    Result<void> joinHolder();

    Options m_options;
    std::optional<Process> m_daemon;
    std::uint64_t m_endedDaemonsPeakMemoryKiB = 0;
};

} // namespace portavo
