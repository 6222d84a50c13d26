#include "assistant/host/PVAssistantHost.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/Format.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Weakly.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemRoot.h"
#include "service/client/PVClientEnding.h"
#include "service/client/PVDaemonLauncher.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVEngineState.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>

namespace portavo {

namespace {

const Path markerName = "portavo-resume";
constexpr std::string_view updateMarker = "update";
constexpr std::string_view restartMarker = "restart";

/// Wakes the waiter of waitForResumedRequest() on every change of the engine.
class EngineWatcher final : public MigrationProgressEventsListener {
public:
    void engineStartedWithRequestUUID(const std::string&, PVRequestType) override {
        changed.signal();
    }
    void engineProcessingText(const PVProcessingText&) override {}
    void enginePercentDone(std::optional<double>) override {}
    void engineMinutesRemaining(double, std::optional<double>) override {}
    void engineProgressUpdate(const PVEngineProgressStatus&) override {}
    void migrationRequestCompletedState(PVRequestState, PVRequestState,
                                        const std::vector<Error>&) override {
        changed.signal();
    }
    void engineStateChanged(PVEngineState) override { changed.signal(); }

    Semaphore changed;
};

/// A page's content at the top of its room, the way the assistant's pages begin.
QWidget* topAligned(QWidget* content, Qt::Alignment alignment) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 24, 0, 0);
    layout->addWidget(content, 0, alignment);
    layout->addStretch();
    return column;
}

} // namespace

/// Asks the host before it closes.
class PVAssistantHost::Window final : public QWidget {
public:
    explicit Window(std::weak_ptr<PVAssistantHost> host) : m_host(std::move(host)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        const auto host = m_host.lock();
        if (host && !host->mayClose())
            event->ignore();
        else
            event->accept();
    }

private:
    std::weak_ptr<PVAssistantHost> m_host;
};

std::shared_ptr<PVAssistantHost> PVAssistantHost::create() {
    auto host = std::shared_ptr<PVAssistantHost>(new PVAssistantHost);
    host->build(new Window(host), localized("ASSISTANT_WINDOW_TITLE"));
    return host;
}

PVAssistantHost::~PVAssistantHost() = default;

void PVAssistantHost::start(Seconds resumeLimit, PVPaneFactory panes) {
    if (resumeMarker() == Resume::AfterRestart)
        waitForResumedMove(resumeLimit, std::move(panes));
    else
        prefetchAndStart(std::move(panes));
}

void PVAssistantHost::prefetchAndStart(PVPaneFactory panes) {
    Queue::global().async([weak = weak_from_this(), panes = std::move(panes)]() mutable {
        PVWelcomeController::prefetchPrimaryProgressClientValues();
        Queue::main().async([weak, panes = std::move(panes)]() mutable {
            if (const auto alive = std::static_pointer_cast<PVAssistantHost>(weak.lock()))
                alive->startAssistant(std::move(panes));
        });
    });
}

void PVAssistantHost::waitForResumedMove(Seconds limit, PVPaneFactory panes) {
    auto* page =
        new PVTemplateView(localized("RESUME_WAIT_TITLE"), localized("RESUME_WAIT_DESCRIPTION"),
                           PVTemplateView::ContentLayout::WithSymbol, "portavo");
    auto* waiting = new QProgressBar;
    waiting->setRange(0, 0);
    waiting->setTextVisible(false);
    waiting->setFixedWidth(240);
    waiting->setAccessibleName(qtext(localized("RESUME_WAIT_ACCESSIBLE")));
    page->setContentView(topAligned(waiting, Qt::AlignHCenter));
    showOwnPage(page);
    setAssistantAlternateButtonHidden(true);
    setAssistantPreviousButtonTitle(localized("BUTTON_QUIT_MIGRATION"));
    setAssistantPreviousButtonEnabled(true);
    setAssistantPreviousButtonAction(weakly(this, [this] { quitMigration(); }));
    setAssistantNextButtonTitle(localized("BUTTON_CONTINUE"));
    setAssistantNextButtonEnabled(false);
    setAssistantNextButtonAction({});

    PVLogging::info("Waiting for the daemon to take up the migration after the restart");
    Queue::global().async([weak = weak_from_this(), limit, panes = std::move(panes)]() mutable {
        const bool resumed = waitForResumedRequest(limit);
        if (resumed)
            PVWelcomeController::prefetchPrimaryProgressClientValues();
        Queue::main().async([weak, limit, resumed, panes = std::move(panes)]() mutable {
            const auto alive = std::static_pointer_cast<PVAssistantHost>(weak.lock());
            if (!alive)
                return;
            if (resumed)
                alive->startAssistant(std::move(panes));
            else
                alive->showResumeTimedOut(limit, std::move(panes));
        });
    });
}

void PVAssistantHost::showResumeTimedOut(Seconds limit, PVPaneFactory panes) {
    PVLogging::error("The daemon did not take up the migration after the restart");
    auto* page = new PVTemplateView(localized("RESUME_TIMED_OUT_TITLE"),
                                    localized("RESUME_TIMED_OUT_DESCRIPTION"),
                                    PVTemplateView::ContentLayout::WithSymbol, "portavo");
    auto* advice = plainLabel(localized("RESUME_TIMED_OUT_CHOICES"));
    advice->setWordWrap(true);
    page->setContentView(topAligned(advice, {}));
    showOwnPage(page);
    const auto shared = std::make_shared<PVPaneFactory>(std::move(panes));
    setAssistantAlternateButtonTitle(localized("BUTTON_QUIT_MIGRATION"));
    setAssistantAlternateButtonHidden(false);
    setAssistantAlternateButtonAction(weakly(this, [this] { quitMigration(); }));
    setAssistantPreviousButtonTitle(localized("RESUME_CONTINUE_ANYWAY_BUTTON"));
    setAssistantPreviousButtonEnabled(true);
    setAssistantPreviousButtonAction(weakly(this, [this, shared] {
        PVLogging::info("Going on without the migration taken up after the restart");
        // The page stays until the daemon has answered, which may take long now: a second
        // choice meanwhile would start the assistant twice, or cover it with a later wait.
        setAssistantAlternateButtonHidden(true);
        setAssistantPreviousButtonEnabled(false);
        setAssistantNextButtonEnabled(false);
        prefetchAndStart(*shared);
    }));
    setAssistantNextButtonTitle(localized("RESUME_WAIT_AGAIN_BUTTON"));
    setAssistantNextButtonEnabled(true);
    setAssistantNextButtonAction(
        weakly(this, [this, limit, shared] { waitForResumedMove(limit, *shared); }));
    nextButton()->setFocus();
}

void PVAssistantHost::startAssistant(PVPaneFactory panes) {
    const Resume marker = resumeMarker();
    setController(PVWelcomeController::create({
        .host = weak_from_this(),
        .originatingApp = PVRequestOriginatingApplication::Movanti,
        .startUpMode = startUpModeFor(marker),
        // Outside the setup application the terms would hold the request for ever.
        .shouldShowHWWarranty = false,
        .mvtCredentials = std::nullopt,
        .panes = std::move(panes),
    }));
    // A fresh start sends no notice of its first page.
    secondPartyHasNewTemplate();
}

// Closing

bool PVAssistantHost::mayClose() {
    if (m_quitting || !controller())
        return true;
    const auto& progress = controller()->progressController();
    const bool running = controller()->currentPaneID() == PVPaneIdentifier::Progress && progress &&
                         !progress->progressDone() && !controller()->wasCanceled();
    if (!running)
        return true;
    PVAlert::showSheet(
        window(),
        {.message = localized("QUIT_WHILE_MIGRATING_TITLE"),
         .informativeText = localized("QUIT_WHILE_MIGRATING_DESCRIPTION"),
         .buttons = {localized("BUTTON_KEEP_MIGRATING"), localized("BUTTON_CLOSE_WINDOW")},
         .style = PVAlert::Style::Warning,
         .escape = PVAlert::Escape::PressesButton},
        weakly(this, [this](int answer) {
            if (answer != PVAlert::firstButton + 1)
                return;
            m_quitting = true;
            window()->close();
        }));
    return false;
}

bool PVAssistantHost::quitMigration() {
    m_quitting = true;
    if (window())
        window()->close();
    QCoreApplication::exit(0);
    return true;
}

bool PVAssistantHost::restart() {
    // It may come on a worker that the main queue waits for: it only posts.
    MainQueue::post(weakly(this, [this] {
        PVLogging::info("Restarting: the window closes, and the launcher finishes the restart");
        m_restartRequested = true;
        m_quitting = true;
        if (window())
            window()->close();
        QCoreApplication::exit(restartStatus);
    }));
    return true;
}

bool PVAssistantHost::migrationPerformedThroughANetworkingMode(bool networking) {
    PVLogging::info("The migration is over{}", networking ? ", through the network" : "");
    return true;
}

// The resume marker

PVAssistantHost::Resume PVAssistantHost::resumeMarker() {
    const auto contents = files::read(platformStatePath(markerName));
    if (!contents)
        return Resume::None;
    if (*contents == updateMarker)
        return Resume::AfterUpdate;
    if (*contents == restartMarker)
        return Resume::AfterRestart;
    return Resume::None;
}

void PVAssistantHost::writeMarker(std::optional<std::string_view> contents) {
    const Path marker = platformStatePath(markerName);
    const auto written =
        contents ? files::write(marker, *contents, 0600) : files::removeIfPresent(marker);
    if (!written)
        PVLogging::error("The resume marker could not be {}: {}", contents ? "written" : "removed",
                         written.error().message());
}

bool PVAssistantHost::writeCookiesBeforeUpdating() {
    writeMarker(updateMarker);
    return true;
}

bool PVAssistantHost::revertCookiesWrittenPreemptivelyBeforeUpdating() {
    writeMarker(std::nullopt);
    return true;
}

bool PVAssistantHost::writeCookiesBeforeRestarting() {
    writeMarker(restartMarker);
    return true;
}

bool PVAssistantHost::consumeMigrationOndraCookie() {
    writeMarker(std::nullopt);
    return true;
}

PVStartUpMode PVAssistantHost::startUpModeFor(Resume marker) {
    if (marker == Resume::AfterUpdate)
        return PVStartUpMode::ResumeAfterUpdate;
    const Dictionary state = PVWelcomeController::primaryProgressClientState();
    const auto engine = state.find("engineState");
    const bool idle = engine == state.end() || engine->second.asUnsigned().value_or(0) ==
                                                   static_cast<std::uint64_t>(PVEngineState::Idle);
    // A start that ignores the daemon's state would leave a pending request unacknowledged.
    return idle ? PVStartUpMode::LaunchedByMigrationApp : PVStartUpMode::Decide;
}

bool PVAssistantHost::waitForResumedRequest(Seconds limit) {
    const auto watcher = std::make_shared<EngineWatcher>();
    const auto client = PVProgress_Client::create(watcher);
    const auto started = Clock::now();
    while (true) {
        PVEngineState engine = PVEngineState::Idle;
        PVRequestType type = PVRequestType::Unknown;
        PVRequestState state = PVRequestState::Unknown;
        client->currentEngineState(&engine, &type, &state);
        if (engine != PVEngineState::Idle && state >= PVRequestState::PostReboot) {
            client->tearDown();
            return true;
        }
        const Seconds left = limit - Clock::since(started);
        if (left <= Seconds::zero() || !watcher->changed.waitFor(left)) {
            client->tearDown();
            return false;
        }
    }
}

int PVAssistantHost::runWindowProcess(PVDaemonLauncher& launcher, const WindowProcess& window) {
    PVClientEnding& ending = PVClientEnding::shared();
    std::vector<std::string> arguments = window.arguments;
    while (true) {
        auto started = Process::start({.program = installation::program(window.program),
                                       .arguments = arguments,
                                       .leadsProcessGroup = true,
                                       .parentDeathSignal = SIGTERM});
        if (!started) {
            fmt::print(stderr, "{}: the window could not open: {}\n", window.program,
                       started.error().message());
            return EXIT_FAILURE;
        }
        ending.keep(PVClientEnding::Part::Client, started->handle());
        const Process::Exit ended = started->wait();
        if (ended.bySignal && !ending.signal())
            fmt::print(stderr, "{}: the window ended with signal {}\n", window.program,
                       ended.status);
        if (ended.bySignal || ended.status != restartStatus || ending.signal())
            return ended.bySignal ? EXIT_FAILURE : ended.status;
        if (const auto restarted = launcher.restart(); !restarted) {
            if (!ending.signal())
                fmt::print(stderr, "{}: the restart could not be finished: {}\n", window.program,
                           restarted.error().message());
            return EXIT_FAILURE;
        }
        arguments = window.arguments;
        arguments.insert(arguments.end(), window.afterRestart.begin(), window.afterRestart.end());
    }
}

} // namespace portavo
