#pragma once

#include "assistant/ONSecondPartyHost.h"
#include "assistant/PVPaneFactory.h"
#include "assistant/PVTemplateView.h"
#include "platform/base/Clock.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace portavo {

class PVWelcomeController;

/// The migration application's window: it shows the assistant's pages one at a time, framed by
/// its three buttons, and answers the panes' host calls. Main queue, but for restart().
class PVAssistantHost final : public ONSecondPartyHost,
                              public std::enable_shared_from_this<PVAssistantHost> {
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

    /// Makes the welcome controller, once the daemon's state is known.
    void startAssistant(PVPaneFactory panes = PVPaneFactory::standard());
    const std::shared_ptr<PVWelcomeController>& controller() const { return m_controller; }
    QWidget* window() const { return m_window; }
    PVTemplateView* shownPage() const { return m_page; }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* alternateButton() const { return m_alternate; }
    bool restartRequested() const { return m_restartRequested; }

    // ONSecondPartyHost
    void setAssistantPreviousButtonTitle(const std::string& title) override;
    void setAssistantPreviousButtonEnabled(bool enabled) override;
    void setAssistantPreviousButtonAction(Action action) override;
    void setAssistantNextButtonTitle(const std::string& title) override;
    void setAssistantNextButtonEnabled(bool enabled) override;
    void setAssistantNextButtonAction(Action action) override;
    void setAssistantAlternateButtonTitle(const std::string& title) override;
    void setAssistantAlternateButtonHidden(bool hidden) override;
    void setAssistantAlternateButtonAction(Action action) override;
    void secondPartyHasNewTemplate() override;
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
    void build();
    void showPage();
    /// Whether the window may close now; it asks first while a migration runs.
    bool mayClose();
    static void writeMarker(std::optional<std::string_view> contents);

    QPointer<QWidget> m_window;
    QVBoxLayout* m_pageArea = nullptr;
    QPointer<PVTemplateView> m_page;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_alternate = nullptr;
    Action m_previousAction;
    Action m_nextAction;
    Action m_alternateAction;
    std::shared_ptr<PVWelcomeController> m_controller;
    /// The pane whose page is on show.
    PVPaneIdentifier m_shownPane = PVPaneIdentifier::Unknown;
    bool m_pageQueued = false;
    bool m_restartRequested = false;
    bool m_quitting = false;
};

} // namespace portavo
