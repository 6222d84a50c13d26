#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/host/PVAssistantWindowHost.h"
#include "platform/base/queues/Clock.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

class PVDaemonLauncher;

/// The migration application's window: the assistant's pages, which answer the rest of the
/// panes' host calls too. Main queue, but for restart().
class PVAssistantHost final : public PVAssistantWindowHost {
public:
    /// What the resume marker says the next start of the assistant is.
    enum class Resume { None, AfterUpdate, AfterRestart };
    /// The window process ends with it when the computer is to restart.
    static constexpr int restartStatus = 75;

    static std::shared_ptr<PVAssistantHost> create();
    ~PVAssistantHost() override;

    /// The marker in the platform's state folder; one at a time.
    static Resume resumeMarker();
    /// How the welcome controller starts for that marker and the daemon's state.
    static PVStartUpMode startUpModeFor(Resume marker);
    /// After a restart the daemon takes up its request in flight by itself: waits, at most
    /// `limit`, until it has. Any thread but the main one.
    static bool waitForResumedRequest(Seconds limit);

    /// Asks the daemon's state on a worker, so that the window paints meanwhile, then starts the
    /// assistant. After a restart the daemon takes its request up by itself, and asking before it
    /// has would start afresh or restart again: the window first waits for it, at most
    /// `resumeLimit`, on a page that says so. When the wait runs out, the page says that and what
    /// the person can do: wait again, go on with what the daemon has, or quit.
    void start(Seconds resumeLimit, PVPaneFactory panes = PVPaneFactory::standard());

    /// How a program that launches the daemon runs its window as a process of its own.
    struct WindowProcess {
        /// The installed program, run with the arguments; also the name that its messages begin
        /// with.
        std::string program;
        std::vector<std::string> arguments;
        /// Added to them once the window has restarted the computer.
        std::vector<std::string> afterRestart = {};
    };
    /// Runs the window until it ends, and anew after each restart that it asks for with
    /// restartStatus, which the launcher finishes first; the window has gone before the daemon
    /// stops, so nothing shows the daemon's end as a crash. The signals that PVClientEnding routes
    /// end the window, as the end of the calling thread does, a kill of the launcher among them.
    /// Answers the window's status, or EXIT_FAILURE once it has said why. The launcher's daemon
    /// answers.
    static int runWindowProcess(PVDaemonLauncher& launcher, const WindowProcess& window);

    /// Makes the welcome controller, once the daemon's state is known.
    void startAssistant(PVPaneFactory panes = PVPaneFactory::standard());
    bool restartRequested() const { return m_restartRequested; }

    // ONSecondPartyHost
    bool quitMigration() override;
    bool writeCookiesBeforeUpdating() override;
    bool revertCookiesWrittenPreemptivelyBeforeUpdating() override;
    bool writeCookiesBeforeRestarting() override;
    bool consumeMigrationOndraCookie() override;
    bool restart() override;
    bool migrationPerformedThroughANetworkingMode(bool networking) override;

private:
    class Window;

    PVAssistantHost() = default;
    /// Whether the window may close now; it asks first while a migration runs.
    bool mayClose();
    static void writeMarker(std::optional<std::string_view> contents);
    /// Waits for the daemon to take the move up after the restart, on a page that says so.
    void waitForResumedMove(Seconds limit, PVPaneFactory panes);
    /// The wait ran out: says so, and offers to wait again, to go on regardless, or to quit.
    void showResumeTimedOut(Seconds limit, PVPaneFactory panes);
    /// Asks the daemon's state on a worker, then starts the assistant on the main queue.
    void prefetchAndStart(PVPaneFactory panes);

    bool m_restartRequested = false;
    bool m_quitting = false;
};

} // namespace portavo
