// The assistant inside first-start setup: the setup administrator's account is made through the
// password sheet and a real daemon before the welcome page goes on.

#include "assistant/AssistantFixture.h"
#include "assistant/PVAlert.h"
#include "assistant/PVCreateIAUser.h"
#include "assistant/PVWelcomeView.h"
#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "platform/base/queues/Observable.h"
#include "platform/base/text/Localization.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/InstallerUser.h"
#include "platform/directory/Node.h"
#include "platform/directory/Schema.h"
#include "platform/files/Files.h"
#include "platform/ipc/Connection.h"
#include "platform/security/LocalAuthentication.h"
#include "platform/system/power/Power.h"
#include "platform/system/processes/Environment.h"
#include "rig/setup/PVSetupHost.h"

#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include <csignal>
#include <future>

namespace portavo::test {
namespace {

using Pane = PVPaneIdentifier;
using Code = PVCannotUseMachineToMigrateErrorCode;

// The installer user is made with this password, and the tests that need the right answer type it.
// It has 12 characters, which is also the number the sealed credential carries.
constexpr std::string_view installerPassword = "setup secret";

// Reports mains power and no battery whatever the machine that runs the tests is plugged into. The
// observer gets an empty observation and its callback is never called, so the power source can't
// change during a test.
class OnACPower final : public Power {
public:
    bool isRunningOnACPower() const override { return true; }
    std::optional<int> batteryCharge() const override { return std::nullopt; }
    Observation observePowerSource(std::function<void(bool)>) const override { return {}; }
};

/// A context that holds the password and hands it on in a form of its own.
class SealingContext final : public LocalAuthenticationContext {
public:
    // Keeps only the length of the credential behind a prefix, so 12 bytes become "sealed:12". A
    // test can then tell this form from the password itself.
    Result<void> setCredential(Credential, const Data& credential) override {
        m_sealed = Data{"sealed:" + std::to_string(credential.bytes.size())};
        return {};
    }
    // Empty until a credential has been set, so a context without a password has nothing to hand
    // on.
    std::optional<Data> externalizedContext() const override { return m_sealed; }

private:
    std::optional<Data> m_sealed;
};

// Makes a fresh context for each request, so no sealed credential carries over from one to the
// next. It takes effect through LocalAuthentication::replace, which TearDown undoes for every
// test.
class SealingAuthentication final : public LocalAuthentication {
public:
    std::unique_ptr<LocalAuthenticationContext> createContext() override {
        return std::make_unique<SealingContext>();
    }
};

// Runs the setup host with its window on the main thread while the test body drives it from
// outside. That is why the helpers go through onMain for widgets and controllers, and why they
// wait for results instead of reading them straight away.
class SetupHost : public AssistantTest {
protected:
    // The power source, the installer user, the administrator's file and the daemon are all in
    // place before the host is made, so nothing the host looks for at its start can be missing. A
    // failed ASSERT here makes the test body be skipped, but TearDown still runs.
    void SetUp() override {
        Power::replace(std::make_shared<OnACPower>());
        ASSERT_OK(directory::installerUser::create(installerPassword));
        ASSERT_OK(PVSetupHost::writeSetupAdministrator({"ida", "Ida Lund"}));
        startDaemon();
        m_host = onMain([] { return PVSetupHost::create(); });
        onMain([&] {
            showAtSmallestSize(*m_host->window());
            m_host->startAssistant();
        });
        settle();
    }
    // Alerts go first, without their actions, so that closing them starts nothing new. A sheet
    // left open is cancelled so that an attempt still waiting for it gets an answer before the
    // host is released, which happens on the main thread. The replaced services are process-wide
    // and are put back last.
    void TearDown() override {
        onMain([&] {
            PVAlert::closeAllWithoutActions();
            if (PVPasswordPrompt* prompt = PVPasswordPrompt::shown())
                prompt->pressCancel();
        });
        settle();
        onMain([&] { m_host.reset(); });
        settle();
        Power::replace(nullptr);
        LocalAuthentication::replace(nullptr);
    }

    // Takes the accessor rather than the button, so the button is looked up on the main thread at
    // the moment of the click. The plain pointer is needed because a shared_ptr has no ->*
    // operator.
    void click(QPushButton* (PVSetupHost::*button)() const) {
        onMain([&] { (m_host.get()->*button)()->click(); });
        settle();
    }
    /// Waits for the sheet that asks the password.
    bool promptShows() {
        // The sheet comes up some time after the click, so this polls until it shows or the wait
        // runs out.
        return eventually(
            [] { return onMain([] { return PVPasswordPrompt::shown() != nullptr; }); });
    }
    // No password means Cancel. It returns as soon as the button is pressed, so callers get the
    // outcome from accountAnswer. The ASSERT ends only this helper, not the test that calls it.
    void answerPrompt(std::optional<std::string_view> password) {
        ASSERT_TRUE(promptShows());
        onMain([&] {
            PVPasswordPrompt* prompt = PVPasswordPrompt::shown();
            if (!password) {
                prompt->pressCancel();
                return;
            }
            prompt->type(std::string(*password));
            prompt->pressOK();
        });
    }
    /// What the attempt to make the account answered.
    std::optional<Error> accountAnswer(std::size_t attempt) {
        // The host keeps one answer per attempt, in order, so attempt 0 has answered once the list
        // holds more than 0 entries and attempt 1 once it holds more than 1.
        EXPECT_TRUE(eventually(
            [&] { return onMain([&] { return m_host->accountAnswers().size() > attempt; }); }));
        // An empty result stands both for a made account and for an answer that never came. The
        // expectation above tells them apart, as it fails in the second case.
        return onMain([&] {
            return attempt < m_host->accountAnswers().size() ? m_host->accountAnswers()[attempt]
                                                             : std::optional<Error>();
        });
    }
    /// The alert over the window; null if none shows.
    QMessageBox* alert() {
        // Settling first lets an alert that is still on its way come up before the window is
        // searched.
        settle();
        return onMain([&]() -> QMessageBox* {
            // Boxes that were closed but still belong to the window are passed over by the
            // visibility check.
            for (auto* box : m_host->window()->findChildren<QMessageBox*>())
                if (box->isVisible())
                    return box;
            return nullptr;
        });
    }
    // Gives an empty string when no alert shows, so a test can expect "" to say that nothing was
    // reported.
    std::string alertText() {
        QMessageBox* box = alert();
        return box ? onMain([&] { return box->informativeText().toStdString(); }) : std::string();
    }
    Pane currentPane() {
        return onMain([&] { return m_host->controller()->currentPaneID(); });
    }
    std::shared_ptr<PVCreateIAUser> account() {
        return onMain([&] { return m_host->controller()->iaUserCreationController(); });
    }
    // Opens the directory anew and looks the record up there, so the result doesn't depend on what
    // the account controller believes about itself.
    bool accountExists() {
        return must(directory::Node::create("/"))
            ->record(directory::type::users, "ida")
            .has_value();
    }
    // The widget is drawn in every run, but the picture is saved only when PORTAVO_SCREENSHOTS
    // names a folder. The name becomes the file's name, with .png added.
    void screenshot(QWidget* widget, std::string_view name) {
        settle();
        onMain([&] {
            const QImage image = widget->grab().toImage();
            if (const auto folder = environment::get("PORTAVO_SCREENSHOTS"))
                image.save(QString::fromStdString(fmt::format("{}/{}.png", *folder, name)));
        });
    }

    std::shared_ptr<PVSetupHost> m_host;
};

// Follows the whole good path: Continue opens the sheet, the right password makes the account
// through the daemon, the account controller takes over the new id, and only then does the page
// change.
TEST_F(SetupHost, TheRightPasswordMakesTheAccountAndContinueGoesOnToTheSources) {
    onMain([&] {
        EXPECT_FALSE(m_host->alternateButton()->isHidden());
        EXPECT_EQ(m_host->alternateButton()->text().toStdString(),
                  localized("WELCOME_BUTTON_SKIP_MIGRATION"));
        EXPECT_EQ(m_host->previousButton()->text().toStdString(), localized("BUTTON_BACK"));
    });
    ASSERT_TRUE(account());
    EXPECT_EQ(account()->getUserNameToDisplay(), "Ida Lund");

    // The capture starts before the click so that it covers everything logged during the attempt,
    // including anything about the password.
    LogCapture log;
    click(&PVSetupHost::nextButton);
    ASSERT_TRUE(promptShows());
    const std::string prompt = onMain([] { return PVPasswordPrompt::shown()->promptText(); });
    EXPECT_EQ(prompt, localized("INSTRUCTIONS_TO_ENTER_PASSWORD", "Ida Lund"));
    screenshot(onMain([] { return PVPasswordPrompt::shown()->window(); }),
               "setup-administrator-password");
    // The open sheet alone must not move the assistant on.
    EXPECT_EQ(currentPane(), Pane::Welcome);

    answerPrompt(installerPassword);
    EXPECT_EQ(accountAnswer(0), std::nullopt);
    const directory::Record ida =
        must(must(directory::Node::create("/"))->record(directory::type::users, "ida"));
    // The record holds the id as text, so it is parsed before it is compared. Reading it from the
    // directory ties the controller's id to the stored account rather than to a fixed number.
    const auto uid = directory::firstString(ida.attributes(), directory::attribute::uniqueID);
    ASSERT_TRUE(uid);
    EXPECT_EQ(account()->uid(), std::stoul(*uid));
    EXPECT_TRUE(account()->iaUserCreated());
    EXPECT_FALSE(account()->shouldRequestIAUserCredentials());
    // Nothing here takes the credentials, so none are handed over, and no password is logged.
    EXPECT_TRUE(log.contains(
        fmt::format("Error retrieving mvtAdminCredentials [{}:raw pw available:No ext pw]", *uid)));
    EXPECT_FALSE(log.contains(installerPassword));
    EXPECT_FALSE(onMain([&] { return m_host->controller()->mvtCredentials().has_value(); }));
    EXPECT_TRUE(eventually([&] { return currentPane() == Pane::SourceSelection; }));
}

// Two attempts on the same page: a wrong password, which gives an alert, and a cancelled sheet,
// which gives none. Their answers are entries 0 and 1 of the host's list.
TEST_F(SetupHost, AWrongPasswordIsAskedAgainAndCancelStaysOnTheWelcomePage) {
    click(&PVSetupHost::nextButton);
    answerPrompt("not it");
    const std::optional<Error> wrong = accountAnswer(0);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->code(), static_cast<std::int64_t>(Code::WrongPassword));
    // The cause stays attached beneath the assistant's own error, so both codes can be checked.
    ASSERT_TRUE(wrong->underlying());
    EXPECT_EQ(wrong->underlying()->code(), 108);
    EXPECT_EQ(alertText(), localized("ERROR_WRONG_PASSWORD"));
    screenshot(alert(), "setup-administrator-wrong-password");
    // A refused password must not be kept, or the next attempt could use it without asking.
    EXPECT_FALSE(account()->hasPassword());
    EXPECT_FALSE(accountExists());
    onMain([] { PVAlert::closeAllWithoutActions(); });

    click(&PVSetupHost::nextButton);
    answerPrompt(std::nullopt);
    const std::optional<Error> canceled = accountAnswer(1);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->code(), static_cast<std::int64_t>(Code::PasswordPromptCancelled));
    EXPECT_TRUE(canceled->description().contains("User canceled"));
    // Cancelling is the person's own choice, so it is answered with an error but shown to nobody.
    EXPECT_EQ(alertText(), "");
    EXPECT_EQ(currentPane(), Pane::Welcome);
    EXPECT_TRUE(account()->shouldRequestIAUserCredentials());
}

// The daemon's silence is no made account.
TEST_F(SetupHost, AKilledDaemonMakesNoAccount) {
    // The daemon is killed while the sheet is open, and waitFor sees it gone before the password
    // is given. The attempt therefore can't reach a live daemon by winning a race.
    click(&PVSetupHost::nextButton);
    ASSERT_TRUE(promptShows());
    m_launcher.daemon()->signal(SIGKILL);
    ASSERT_TRUE(m_launcher.daemon()->waitFor(20s));
    answerPrompt(installerPassword);
    const std::optional<Error> lost = accountAnswer(0);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->code(), static_cast<std::int64_t>(Code::UserCreationFailed));
    ASSERT_TRUE(lost->underlying());
    // The underlying error must come from the connection, which shows that the account failed for
    // want of a daemon and not because of the password.
    EXPECT_EQ(lost->underlying()->domain(), ipc::connectionErrorDomain);
    EXPECT_FALSE(account()->iaUserCreated());
    EXPECT_FALSE(account()->hasPassword());
    EXPECT_FALSE(accountExists());
    // The lost daemon leads to the summary, as from any page.
    EXPECT_TRUE(eventually([&] { return currentPane() == Pane::Summary; }));
}

// An answer that comes once the welcome page is gone moves nothing on: here the daemon is lost
// while it makes the account, and the summary must stay until the person leaves it.
TEST_F(SetupHost, AnAccountMadeAfterTheWelcomePageWasLeftMovesNothingOn) {
    click(&PVSetupHost::nextButton);
    ASSERT_TRUE(promptShows());
    // Pressing OK and losing the connection share one block on the main thread, so nothing queued
    // there can run between them. The page is therefore left before the answer can be handled.
    onMain([&] {
        PVPasswordPrompt* prompt = PVPasswordPrompt::shown();
        prompt->type(std::string(installerPassword));
        prompt->pressOK();
        m_host->controller()->daemonConnectionLost();
    });
    EXPECT_EQ(accountAnswer(0), std::nullopt);
    // Gives a late move to the next page the chance to happen before the pane is checked.
    settle();
    EXPECT_EQ(currentPane(), Pane::Summary);
}

// While the daemon makes the account, setup's panes wait: the account is the person's either way.
TEST_F(SetupHost, SkipAndBackWaitWhileTheAccountIsMade) {
    click(&PVSetupHost::nextButton);
    ASSERT_TRUE(promptShows());
    // Skip and Back are clicked in the same main-thread block as OK, so both arrive while the
    // account is still being made.
    onMain([&] {
        PVPasswordPrompt* prompt = PVPasswordPrompt::shown();
        prompt->type(std::string(installerPassword));
        prompt->pressOK();
        m_host->alternateButton()->click();
        m_host->previousButton()->click();
    });
    EXPECT_EQ(accountAnswer(0), std::nullopt);
    // Neither click was kept for later: the host has left for no pane even after the answer came.
    EXPECT_EQ(onMain([&] { return m_host->leftFor(); }), std::nullopt);
    EXPECT_TRUE(eventually([&] { return currentPane() == Pane::SourceSelection; }));
}

// Skip leaves at once, without asking for a password, and the move is written into the pane story.
TEST_F(SetupHost, SkipAndBackLeaveForSetupsOwnPanes) {
    click(&PVSetupHost::alternateButton);
    EXPECT_EQ(onMain([&] { return m_host->leftFor(); }), std::string(PVSetupHost::nextSetupPane));
    EXPECT_TRUE(onMain([&] {
                    return m_host->controller()->paneStory();
                }).contains("Ondra is proceeding to SetupAccount"));
    EXPECT_FALSE(onMain([] { return PVPasswordPrompt::shown() != nullptr; }));
}

TEST_F(SetupHost, BackFromTheWelcomePageGoesToSetupsPaneBefore) {
    click(&PVSetupHost::previousButton);
    EXPECT_EQ(onMain([&] { return m_host->leftFor(); }),
              std::string(PVSetupHost::previousSetupPane));
    // The pane before belongs to setup, so the assistant's own current pane doesn't change.
    EXPECT_EQ(currentPane(), Pane::Welcome);
}

// A sheet that goes with its window answers as a password not given, and the worker that waited
// lets the controller end on the main queue.
TEST_F(SetupHost, ASheetThatGoesWithItsWindowIsAPasswordNotGiven) {
    // This pointer keeps the account controller alive after the host that made it has gone.
    const auto creator = account();
    std::promise<std::optional<Error>> answered;
    creator->createIAUserWithCallbackBlock(
        [&](std::optional<Error> error) { answered.set_value(std::move(error)); });
    ASSERT_TRUE(promptShows());
    onMain([&] { m_host.reset(); });
    settle();
    const std::optional<Error> gone = answered.get_future().get();
    ASSERT_TRUE(gone);
    // The same code as for a wrong password, not PasswordPromptCancelled, since nobody pressed
    // Cancel.
    EXPECT_EQ(gone->code(), static_cast<std::int64_t>(Code::WrongPassword));
    EXPECT_EQ(gone->message(), "Password extraction status: Failure [-1]");
    EXPECT_FALSE(creator->iaUserCreated());
    settle();
}

// Where a context can be handed on, the unlock gets it with the account's id.
TEST_F(SetupHost, ACredentialThatCanBeHandedOnReachesTheWelcomeController) {
    // In place before this creator is made, so whenever it asks for a context it gets a sealing
    // one.
    LocalAuthentication::replace(std::make_shared<SealingAuthentication>());
    const auto creator = onMain([&] { return PVCreateIAUser::create(m_host->controller()); });
    LogCapture log;
    // Storing before any account is made must only log: the id, the raw password and the external
    // form are all absent, and the line names each of the three.
    onMain([&] { creator->storeIAUserCredentialsToMvtUserCredentials(); });
    EXPECT_TRUE(log.contains("Error retrieving mvtAdminCredentials [No UID:No raw pw:No ext pw]"));

    std::promise<std::optional<Error>> answered;
    creator->createIAUserWithCallbackBlock(
        [&](std::optional<Error> error) { answered.set_value(std::move(error)); });
    answerPrompt(installerPassword);
    ASSERT_EQ(answered.get_future().get(), std::nullopt);
    onMain([&] { creator->storeIAUserCredentialsToMvtUserCredentials(); });
    const std::optional<Dictionary> credentials =
        onMain([&] { return m_host->controller()->mvtCredentials(); });
    ASSERT_TRUE(credentials);
    EXPECT_EQ(lookUp(*credentials, "mvtAuthenticatedAdminUID").asUnsigned(), creator->uid());
    // With 12 characters typed this is "sealed:12", so the controller received the context's form
    // and not the password.
    EXPECT_EQ(lookUp(*credentials, "mvtAuthenticatedAdminPassword").asData(),
              Data{"sealed:" + std::to_string(installerPassword.size())});
}

// What the setup-administrator file says, without a daemon: who is named, and whose id is taken.
class SetupAdministratorFile : public AssistantTest {};

TEST_F(SetupAdministratorFile, NamesThePersonAndFindsTheirIdByEitherName) {
    ASSERT_OK(directory::installerUser::create(installerPassword));
    {
        // Without the file there is nobody to ask for, and the displayed name falls back to
        // "Unknown".
        const auto creator = PVCreateIAUser::create({});
        EXPECT_FALSE(creator->iaPlistExists());
        EXPECT_FALSE(creator->shouldRequestIAUserCredentials());
        EXPECT_EQ(creator->getUserNameToDisplay(), "Unknown");
    }
    // Setup may have named the account otherwise than it was made: the full name finds it.
    ASSERT_OK(PVSetupHost::writeSetupAdministrator({"norab", "Nora Berg"}));
    const auto creator = PVCreateIAUser::create({});
    EXPECT_TRUE(creator->shouldRequestIAUserCredentials());
    creator->extractUID();
    EXPECT_EQ(creator->uid(), 501u);

    // The new file has a short name only, so the displayed name must fall back to it.
    ASSERT_OK(files::remove(PVSetupHost::setupAdministratorFile()));
    ASSERT_OK(
        plist::write(PVSetupHost::setupAdministratorFile(), Dictionary{{"ShortName", "ida"}}));
    EXPECT_EQ(PVCreateIAUser::create({})->getUserNameToDisplay(), "ida");
}

} // namespace
} // namespace portavo::test
