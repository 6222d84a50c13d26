#include "assistant/customize/PVSheetWindow.h"
#include "assistant/customize/SheetFixture.h"
#include "assistant/customize/encryption/PVDiskEncryptionStep.h"
#include "assistant/customize/encryption/PVFDEManagementViewController.h"
#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"

#include <QLineEdit>
#include <QPushButton>

#include <functional>

namespace portavo::test {
namespace {

using State = PVCustomizeTreeNodeState;

class DiskEncryption : public SheetTest {
protected:
    void TearDown() override {
        onMain([&] { m_step.reset(); });
        SheetTest::TearDown();
    }
    void makeStep() {
        onMain([&] { m_step = std::make_unique<PVDiskEncryptionStep>(); });
    }
    void runStep(const std::shared_ptr<PVDralCustomizeTree_Client>& tree) {
        onMain([&] {
            m_step->showCryptwellManagementIfNeeded(
                tree, false, m_window.get(),
                {.submit = [this] { ++m_submitted; },
                 .submitWithConversion =
                     [this](bool convert, std::optional<std::string> user,
                            std::optional<std::string> password, std::optional<Dictionary>) {
                         m_conversions.push_back({convert, user, password});
                     }});
        });
        settle();
    }
    PVFDEManagementViewController& sheet() const { return m_step->fdeManagementViewController(); }
    bool sheetShown() const {
        return onMain([&] { return sheet().isShown(); });
    }
    /// Types into the prompt on show, and answers what it asked.
    std::string answerPrompt(const std::string& password) {
        return onMain([&] {
            PVPasswordPrompt* prompt = PVPasswordPrompt::shown();
            if (!prompt)
                return std::string("(no prompt)");
            const std::string asked = prompt->promptText();
            prompt->type(password);
            prompt->pressOK();
            return asked;
        });
    }

    struct Conversion {
        bool convert;
        std::optional<std::string> user;
        std::optional<std::string> password;
    };
    std::unique_ptr<PVDiskEncryptionStep> m_step;
    int m_submitted = 0;
    std::vector<Conversion> m_conversions;
};

// The disk is not encrypted and nobody holds a token: a sheet would ask for a disk password that
// is always refused, so that accounts sharing files only could never be migrated.
TEST_F(DiskEncryption, WithoutEncryptionOrTokenEverySelectionSubmitsWithoutTheSheet) {
    start(false);
    makeStep();
    const auto shareOnly = makeTree({sourceUser("share", "Shared Files", 503, false, true)});
    runStep(shareOnly);
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_submitted, 1);

    const auto real = makeTree({sourceUser("anna", "Anna Berg", 501, true)});
    runStep(real);
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_submitted, 2);

    onMain([&] { real->treeNodeWithUser("UUID-anna")->userSelected.set(State::Off); });
    drainMainQueue();
    runStep(real);
    EXPECT_EQ(m_submitted, 3);
}

TEST_F(DiskEncryption, ATokenAdministratorsPasswordIsCheckedAndOnlyContinueSubmits) {
    start(true);
    makeStep();
    const auto tree = makeTree({sourceUser("anna", "Anna Berg", 501, true)});
    runStep(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_EQ(m_submitted, 0);
    EXPECT_TRUE(sheet().tokenOnlyMode);
    EXPECT_FALSE(sheet().diskPasswordOnly());
    EXPECT_EQ(sheet().instructionText(), localized("TOKEN_COLLECT_EXISTING_USER_PASSWORDS"));
    ASSERT_EQ(sheet().userList().size(), 1u);
    EXPECT_EQ(sheet().userList()[0]->name(), "nora");
    ASSERT_EQ(sheet().incomingUsers().size(), 1u);
    EXPECT_FALSE(sheet().continueEnabled());
    screenshot(sheet().window(), "customize-disk-encryption-sheet");

    const auto nora = sheet().userList()[0];
    // Escape and the close button are the prompt's Cancel: nothing is kept.
    for (const PutAway& way : waysToPutAway) {
        SCOPED_TRACE(way.name);
        onMain([&] { sheet().pressedPasswordButton(nora); });
        settle();
        onMain([&] {
            ASSERT_NE(PVPasswordPrompt::shown(), nullptr);
            PVPasswordPrompt::shown()->type("typed halfway");
            way.putAway(*PVPasswordPrompt::shown()->window());
        });
        settle();
        EXPECT_FALSE(onMain([] { return PVPasswordPrompt::shown() != nullptr; }));
        EXPECT_FALSE(nora->clearPassword());
        EXPECT_TRUE(sheetShown());
    }
    onMain([&] { sheet().pressedPasswordButton(nora); });
    settle();
    const std::string prompt = localized("FDE_COLLECT_PASSWORD_PROMPT", "Nora Berg");
    screenshot(onMain([] { return PVPasswordPrompt::shown()->window(); }),
               "customize-disk-encryption-prompt");
    EXPECT_EQ(answerPrompt("not it"), prompt);
    settle();
    screenshot(onMain([] { return PVPasswordPrompt::shown()->window(); }),
               "customize-disk-encryption-prompt-again");
    // A refused password asks again, saying so; nothing is kept.
    EXPECT_EQ(answerPrompt(m_computer.account("nora").password),
              localized("FDE_COLLECT_PASSWORD_INCORRECT", prompt));
    settle();
    EXPECT_FALSE(onMain([] { return PVPasswordPrompt::shown() != nullptr; }));
    EXPECT_EQ(nora->clearPassword(), m_computer.account("nora").password);
    EXPECT_TRUE(sheet().continueEnabled());

    // Cancel, Escape and the close button end the sequence without a submission; a second
    // showing keeps the password.
    std::vector<std::pair<std::string, std::function<void()>>> cancels = {
        {"Cancel", [&] { sheet().cancelButton()->click(); }}};
    for (const PutAway& way : waysToPutAway)
        cancels.emplace_back(way.name, [&] { way.putAway(*sheet().window()); });
    for (const auto& [way, cancel] : cancels) {
        SCOPED_TRACE(way);
        onMain(cancel);
        settle();
        EXPECT_FALSE(sheetShown());
        EXPECT_EQ(m_submitted, 0);
        runStep(tree);
        ASSERT_TRUE(sheetShown());
        EXPECT_TRUE(sheet().continueEnabled());
    }
    onMain([&] { sheet().continueButton()->click(); });
    settle();
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_submitted, 1);

    // The request takes the token holder and the password from this computer's user.
    const auto request = tree->migrationRequest();
    EXPECT_EQ(request->secureTokenUser.get(), "nora");
    EXPECT_EQ(request->secureTokenPassword.get(), m_computer.account("nora").password);
}

TEST_F(DiskEncryption, AccountsSharingFilesOnlyGetTheTokenSheetWhereATokenIsHeld) {
    start(true);
    makeStep();
    const auto tree = makeTree({sourceUser("share", "Shared Files", 503, false, true)});
    runStep(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_TRUE(sheet().tokenOnlyMode);
    EXPECT_TRUE(sheet().incomingUsers().empty());
    // A cancelled prompt changes nothing.
    onMain([&] { sheet().pressedPasswordButton(sheet().userList().at(0)); });
    settle();
    onMain([] { PVPasswordPrompt::shown()->pressCancel(); });
    settle();
    EXPECT_FALSE(sheet().continueEnabled());
    EXPECT_TRUE(sheetShown());
}

TEST_F(DiskEncryption, WithNobodyToAskTheSheetAsksForTheDisksPasswordAndARefusalKeepsIt) {
    start(false);
    makeStep();
    // Nobody here can unlock the disk: the sheet falls back to the disk's own password.
    onMain([&] {
        sheet().tokenOnlyMode = false;
        sheet().showForIncomingUsers({}, m_window.get(), [this] { ++m_submitted; });
    });
    settle();
    ASSERT_TRUE(sheetShown());
    EXPECT_TRUE(sheet().diskPasswordOnly());
    EXPECT_TRUE(sheet().collectingDiskPassword());
    EXPECT_TRUE(onMain([&] { return sheet().diskPasswordField()->isVisibleTo(sheet().window()); }));
    EXPECT_FALSE(onMain([&] { return sheet().userTable()->isVisibleTo(sheet().window()); }));
    onMain([&] { sheet().diskPasswordField()->setText("a guess"); });
    screenshot(sheet().window(), "customize-disk-encryption-disk-password");
    // This disk is not encrypted, so no password opens it: no message, and the sheet stays.
    onMain([&] { sheet().authorizeButton()->click(); });
    settle();
    EXPECT_TRUE(sheetShown());
    EXPECT_EQ(m_submitted, 0);
    EXPECT_EQ(sheet().fdePassword(), "a guess");
}

TEST_F(DiskEncryption, TheConversionIsOfferedForOneUserSignedInToTheCloudOnly) {
    start(false);
    makeStep();
    std::vector<std::string> offeredTo;
    onMain([&] {
        m_step->targetCanBecomeFDE = true;
        m_step->fdeConvertHandler = [&](const std::shared_ptr<PVUser_Client>& user,
                                        PVDiskEncryptionStep::ConversionCompletion completion) {
            offeredTo.push_back(user->name());
            completion(true, "nora", "secret", Dictionary{});
        };
    });
    const auto two = makeTree(
        {sourceUser("anna", "Anna Berg", 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    runStep(two);
    EXPECT_EQ(m_submitted, 1);
    EXPECT_TRUE(offeredTo.empty());

    const auto unsigned_ = makeTree({sourceUser("anna", "Anna Berg", 501, true)});
    runStep(unsigned_);
    EXPECT_EQ(m_submitted, 2);
    EXPECT_TRUE(offeredTo.empty());

    auto signedIn = sourceUser("anna", "Anna Berg", 501, true);
    put(signedIn, "SkyvaleName", Value("anna@example.com"));
    const auto one = makeTree({signedIn});
    runStep(one);
    EXPECT_EQ(m_submitted, 2);
    EXPECT_EQ(offeredTo, std::vector<std::string>{"anna"});
    ASSERT_EQ(m_conversions.size(), 1u);
    EXPECT_TRUE(m_conversions[0].convert);
    EXPECT_EQ(m_conversions[0].user, "nora");
    EXPECT_FALSE(sheetShown());
}

} // namespace
} // namespace portavo::test
