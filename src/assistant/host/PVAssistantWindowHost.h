#pragma once

#include "assistant/ONSecondPartyHost.h"
#include "assistant/PVPaneIdentifier.h"
#include "assistant/PVTemplateView.h"

#include "platform/system/root/SystemRoot.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QApplication;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace portavo {

class PVWelcomeController;

/// A window that shows the assistant's pages one at a time, framed by its three buttons, and
/// answers the panes' calls for the page and the buttons. What the window does besides, and how
/// the controller is made, is the application's. Main queue.
class PVAssistantWindowHost : public ONSecondPartyHost,
                              public std::enable_shared_from_this<PVAssistantWindowHost> {
public:
    ~PVAssistantWindowHost() override;

    /// Opens the system root that a window program is run on, as root: the daemon takes the
    /// customization and the restart only from the superuser, and refusing them would look like a
    /// crash of the run. None once it has said why on the standard error stream, after `program`.
    static std::optional<SystemRoot> openRoot(std::string_view program, const HostPath& root);
    /// Runs the application's event loop with the library's main queue inside it. `starting`
    /// runs first, once the main queue runs: it makes the host and shows its window.
    static int exec(QApplication& application, const std::function<void()>& starting);

    const std::shared_ptr<PVWelcomeController>& controller() const { return m_controller; }
    QWidget* window() const { return m_window; }
    /// The application's own page while it shows one, else the assistant's.
    PVTemplateView* shownPage() const { return m_ownPage ? m_ownPage : m_page; }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* alternateButton() const { return m_alternate; }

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

protected:
    PVAssistantWindowHost() = default;
    /// Frames the pages in `window`, which it owns from then on. Once the host is held by a
    /// shared pointer.
    void build(QWidget* window, std::string_view title);
    void setController(std::shared_ptr<PVWelcomeController> controller);
    /// Shows a page of the application's own, which the window then owns, in place of the one
    /// before; the assistant's first page replaces it.
    void showOwnPage(PVTemplateView* page);

    /// What a press of each button does: by default, the action that the pane set.
    virtual void pressedPrevious() { run(m_previousAction); }
    virtual void pressedNext() { run(m_nextAction); }
    virtual void pressedAlternate() { run(m_alternateAction); }
    /// False once the application has left the assistant: no page is shown any more.
    virtual bool showsPages() const { return true; }

    /// Runs a copy of the action: the action may replace itself while it runs.
    static void run(const Action& action);

    Action m_previousAction;
    Action m_nextAction;
    Action m_alternateAction;

private:
    void showPage();

    QPointer<QWidget> m_window;
    QVBoxLayout* m_pageArea = nullptr;
    QPointer<PVTemplateView> m_page;
    QPointer<PVTemplateView> m_ownPage;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_alternate = nullptr;
    std::shared_ptr<PVWelcomeController> m_controller;
    /// The pane whose page is on show.
    PVPaneIdentifier m_shownPane = PVPaneIdentifier::Unknown;
    bool m_pageQueued = false;
};

} // namespace portavo
