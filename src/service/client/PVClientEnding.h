#pragma once

#include "platform/base/queues/Clock.h"
#include "platform/system/processes/ProcessHandle.h"

#include <functional>
#include <memory>
#include <optional>

namespace portavo {

/// How a program that launches the daemon ends on SIGTERM, SIGINT and SIGHUP: as it would end by
/// itself, and not before its processes have. The signal ends the window first: it passes SIGTERM
/// to the window or client process kept here and waits for it to end, or closes the program's own
/// window; only then does it pass SIGTERM to the daemon, so that nothing shows the daemon's end as
/// a crash. The main thread sees them end, unwinds, and the launcher's destructor waits for the
/// daemon while it saves what it must. The program then exits with exitStatus(). The processes run
/// in process groups of their own, so that what a terminal sends to the program's group, a hang-up
/// when it closes or an interrupt, reaches the program alone, and ends them in that order.
///
/// One for the process, made on first use and never destroyed, since the signals' thread may
/// reach it at any moment, also while the main thread ends. Thread-safe.
class PVClientEnding {
public:
    /// What a program keeps for a signal to end, each in place of the one kept before it.
    enum class Part {
        /// The assistant's window, or the client process of the test rig's drive.
        Client,
        /// The launcher's daemon, or portavo-startup while it runs before one.
        Daemon,
    };

    /// The signals wait from now on. First thing in main(), before the process makes any thread.
    static void holdSignals();
    static PVClientEnding& shared();
    PVClientEnding(const PVClientEnding&) = delete;
    PVClientEnding& operator=(const PVClientEnding&) = delete;

    /// What a window or client process may take to end before the daemon is ended all the same.
    static constexpr Seconds clientStopLimit = 10s;

    /// From now on the signals end the program. Where the window is the program's own,
    /// `closeWindow` closes it: it runs on the signals' thread after the client process has ended
    /// and before the daemon has its signal, and returns once the window has closed, or at once
    /// when none shows. Call it once.
    void routeSignals(std::function<void()> closeWindow = {});

    /// A process that is kept after a signal came is ended at once, in its turn.
    void keep(Part part, ProcessHandle process);

    /// The signal that ended the program, once one has come.
    std::optional<int> signal() const;
    /// Waits up to `limit` for a signal; whether one has come.
    bool waitForSignal(Seconds limit) const;
    /// 128 and the signal's number, as a shell gives for a program that a signal ended; none
    /// before one has come.
    std::optional<int> exitStatus() const;

private:
    PVClientEnding();
    ~PVClientEnding();
    void take(int number);

    struct State;
    const std::unique_ptr<State> m_state;
};

} // namespace portavo
