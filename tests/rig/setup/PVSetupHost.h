#pragma once

#include "assistant/ONSecondPartyHost.h"
#include "assistant/PVPaneFactory.h"
#include "assistant/PVTemplateView.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace portavo {

class PVWelcomeController;

/// The first-start setup application, as the assistant's panes meet it: a window between two
/// panes of setup's own. It acts itself on Skip and on Back of the welcome page, makes the
/// account that setup describes before it goes on, and then unlocks this computer's keys in
/// place of Continue. Main queue.
class PVSetupHost final : public ONSecondPartyHost,
                          public std::enable_shared_from_this<PVSetupHost> {
public:
    /// Setup's panes before and after the assistant.
    static constexpr std::string_view previousSetupPane = "SetupNetwork";
    static constexpr std::string_view nextSetupPane = "SetupAccount";

    /// Who the person is, as setup has asked them before it shows the assistant.
    struct Administrator {
        std::string shortName;
        std::string fullName;
    };
    static Path setupAdministratorFile();
    /// Writes the setup-administrator file into this computer.
    static Result<void> writeSetupAdministrator(const Administrator& administrator);

    static std::shared_ptr<PVSetupHost> create();
    ~PVSetupHost() override;

    /// The daemon must be listening.
    void startAssistant(PVPaneFactory panes = PVPaneFactory::standard());
    const std::shared_ptr<PVWelcomeController>& controller() const { return m_controller; }
    QWidget* window() const { return m_window; }
    PVTemplateView* shownPage() const { return m_page; }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* alternateButton() const { return m_alternate; }
    /// The setup pane it went on to, once the assistant is left.
    const std::optional<std::string>& leftFor() const { return m_leftFor; }
    /// What each attempt to make the account answered, none for success.
    const std::vector<std::optional<Error>>& accountAnswers() const { return m_accountAnswers; }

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

private:
    PVSetupHost() = default;
    void build();
    void showPage();
    bool onWelcomePage() const;
    void pressedNext();
    void pressedPrevious();
    void pressedAlternate();
    void accountAnswered(std::optional<Error> error);
    void leaveFor(std::string_view pane);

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
    PVPaneIdentifier m_shownPane = PVPaneIdentifier::Unknown;
    bool m_pageQueued = false;
    /// While the password is asked and the account made.
    bool m_makingAccount = false;
    std::vector<std::optional<Error>> m_accountAnswers;
    std::optional<std::string> m_leftFor;
};

} // namespace portavo
