#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/host/PVAssistantWindowHost.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// The first-start setup application, as the assistant's panes meet it: a window between two
/// panes of setup's own. It acts itself on Skip and on Back of the welcome page, makes the
/// account that setup describes before it goes on, and then unlocks this computer's keys in
/// place of Continue. Main queue, but for restart().
class PVSetupHost final : public PVAssistantWindowHost {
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
    /// The setup pane it went on to, once the assistant is left.
    const std::optional<std::string>& leftFor() const { return m_leftFor; }
    /// What each attempt to make the account answered, none for success.
    const std::vector<std::optional<Error>>& accountAnswers() const { return m_accountAnswers; }

    /// Whether the assistant asked for the computer's restart, which ended the window's loop with
    /// PVAssistantHost::restartStatus.
    bool restartRequested() const { return m_restartRequested; }

    // ONSecondPartyHost
    bool quitMigration() override;
    /// As the migration application's: the window closes, and the launcher finishes the restart.
    bool restart() override;

private:
    PVSetupHost() = default;
    bool onWelcomePage() const;
    // Setup answers three presses of the welcome page itself.
    void pressedNext() override;
    void pressedPrevious() override;
    void pressedAlternate() override;
    bool showsPages() const override { return !m_leftFor; }
    void accountAnswered(std::optional<Error> error);
    void leaveFor(std::string_view pane);

    /// While the password is asked and the account made.
    bool m_makingAccount = false;
    std::vector<std::optional<Error>> m_accountAnswers;
    std::optional<std::string> m_leftFor;
    bool m_restartRequested = false;
};

} // namespace portavo
