#include "assistant/host/PVAssistantHost.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVTemplateView.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/MainQueue.h"
#include "platform/base/Semaphore.h"
#include "platform/base/Weakly.h"
#include "platform/files/Files.h"
#include "platform/system/SystemRoot.h"
#include "service/client/PVProgress_Client.h"
#include "service/protocol/PVEngineState.h"
#include "utils/PVLogging.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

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
    host->build();
    return host;
}

PVAssistantHost::~PVAssistantHost() {
    // Pages go before the panes that lent them their content.
    delete m_page.data();
    delete m_window.data();
}

void PVAssistantHost::build() {
    m_window = new Window(weak_from_this());
    m_window->setWindowTitle(qtext(localized("ASSISTANT_WINDOW_TITLE")));
    m_window->setWindowIcon(assistantIcon("portavo"));
    m_window->setAccessibleName(m_window->windowTitle());
    m_window->setMinimumSize(720, 540);

    auto* frame = new QVBoxLayout(m_window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_pageArea = new QVBoxLayout;
    m_pageArea->setContentsMargins(0, 0, 0, 0);
    frame->addLayout(m_pageArea, 1);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frame->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 12, 16, 12);
    buttons->setSpacing(12);
    m_alternate = new QPushButton;
    m_previous = new QPushButton;
    m_next = new QPushButton;
    m_next->setDefault(true);
    m_alternate->hide();
    buttons->addWidget(m_alternate);
    buttons->addStretch();
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    frame->addLayout(buttons);

    // A press runs a copy of the action: the action may replace itself while it runs.
    const auto wire = [this](QPushButton* button, Action PVAssistantHost::* action) {
        QObject::connect(button, &QPushButton::clicked, m_window,
                         weakly(this, [this, action](bool /*checked*/) {
                             if (Action run = this->*action)
                                 run();
                         }));
    };
    wire(m_previous, &PVAssistantHost::m_previousAction);
    wire(m_next, &PVAssistantHost::m_nextAction);
    wire(m_alternate, &PVAssistantHost::m_alternateAction);
    m_window->setTabOrder(m_previous, m_next);
}

void PVAssistantHost::startAssistant(PVPaneFactory panes) {
    const Resume marker = resumeMarker();
    m_controller = PVWelcomeController::create({
        .host = weak_from_this(),
        .originatingApp = PVRequestOriginatingApplication::Movanti,
        .startUpMode = startUpModeFor(marker),
        // Outside the setup application the terms would hold the request for ever.
        .shouldShowHWWarranty = false,
        .mvtCredentials = std::nullopt,
        .panes = std::move(panes),
    });
    // A fresh start sends no notice of its first page.
    secondPartyHasNewTemplate();
}

// The page

void PVAssistantHost::secondPartyHasNewTemplate() {
    // The notice may come from inside the controller's making, before this host knows it.
    if (m_pageQueued)
        return;
    m_pageQueued = true;
    Queue::main().async(weakly(this, [this] {
        m_pageQueued = false;
        showPage();
    }));
}

void PVAssistantHost::showPage() {
    if (!m_controller)
        return;
    m_controller->paneViewWillDisappear(m_shownPane);
    // Reading the page sets the buttons. The old page is given up first, and the controller
    // destroys it; the pane's view that it held survives it.
    if (m_page) {
        m_pageArea->removeWidget(m_page);
        m_page->hide();
    }
    PVTemplateView* page = m_controller->templateView();
    if (!page)
        return;
    m_page = page;
    m_pageArea->addWidget(page);
    page->show();
    m_shownPane = m_controller->currentPaneID();
    m_controller->currentViewWillAppear();
    m_controller->currentViewDidAppear();
    if (m_next->isEnabled())
        m_next->setFocus();
}

// The buttons

void PVAssistantHost::setAssistantPreviousButtonTitle(const std::string& title) {
    m_previous->setText(qtext(title));
    m_previous->setAccessibleName(qtext(title));
}

void PVAssistantHost::setAssistantPreviousButtonEnabled(bool enabled) {
    m_previous->setEnabled(enabled);
}

void PVAssistantHost::setAssistantPreviousButtonAction(Action action) {
    m_previousAction = std::move(action);
}

void PVAssistantHost::setAssistantNextButtonTitle(const std::string& title) {
    m_next->setText(qtext(title));
    m_next->setAccessibleName(qtext(title));
}

void PVAssistantHost::setAssistantNextButtonEnabled(bool enabled) {
    m_next->setEnabled(enabled);
}

void PVAssistantHost::setAssistantNextButtonAction(Action action) {
    m_nextAction = std::move(action);
}

void PVAssistantHost::setAssistantAlternateButtonTitle(const std::string& title) {
    m_alternate->setText(qtext(title));
    m_alternate->setAccessibleName(qtext(title));
}

void PVAssistantHost::setAssistantAlternateButtonHidden(bool hidden) {
    m_alternate->setHidden(hidden);
}

void PVAssistantHost::setAssistantAlternateButtonAction(Action action) {
    m_alternateAction = std::move(action);
}

// Closing

bool PVAssistantHost::mayClose() {
    if (m_quitting || !m_controller)
        return true;
    const auto& progress = m_controller->progressController();
    const bool running = m_controller->currentPaneID() == PVPaneIdentifier::Progress && progress &&
                         !progress->progressDone() && !m_controller->wasCanceled();
    if (!running)
        return true;
    PVAlert::showSheet(
        m_window,
        {.message = localized("QUIT_WHILE_MIGRATING_TITLE"),
         .informativeText = localized("QUIT_WHILE_MIGRATING_DESCRIPTION"),
         .buttons = {localized("BUTTON_KEEP_MIGRATING"), localized("BUTTON_CLOSE_WINDOW")},
         .style = PVAlert::Style::Warning},
        weakly(this, [this](int answer) {
            if (answer != PVAlert::firstButton + 1)
                return;
            m_quitting = true;
            m_window->close();
        }));
    return false;
}

bool PVAssistantHost::quitMigration() {
    m_quitting = true;
    if (m_window)
        m_window->close();
    QCoreApplication::exit(0);
    return true;
}

bool PVAssistantHost::restart() {
    // It may come on a worker that the main queue waits for: it only posts.
    MainQueue::post(weakly(this, [this] {
        PVLogging::info("Restarting: the window closes, and the launcher finishes the restart");
        m_restartRequested = true;
        m_quitting = true;
        if (m_window)
            m_window->close();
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

} // namespace portavo
