#include "assistant/customize/PVSheetWindow.h"
#include "assistant/customize/SheetFixture.h"
#include "assistant/customize/conflicts/PVConflictResolution.h"
#include "assistant/customize/conflicts/PVConflictResolutionViewController.h"
#include "assistant/customize/conflicts/PVShortNameFormatter.h"
#include "platform/base/text/Localization.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;
using State = PVCustomizeTreeNodeState;

class ConflictResolution : public SheetTest {
protected:
    void TearDown() override {
        onMain([&] { m_step.reset(); });
        SheetTest::TearDown();
    }
    void makeStep() {
        onMain([&] { m_step = std::make_unique<PVConflictResolution>(); });
    }
    void proceed(const std::shared_ptr<PVDralCustomizeTree_Client>& tree,
                 bool sufficientSpace = true) {
        onMain([&] {
            m_step->proceedToConflictResolution(
                tree, sufficientSpace, m_window.get(),
                [this](bool cancelled) { ++(cancelled ? m_cancelled : m_proceeded); });
        });
        settle();
    }
    PVConflictResolutionViewController& sheet() const {
        return m_step->conflictResolutionViewController();
    }
    bool sheetShown() const {
        return onMain([&] { return sheet().isShown(); });
    }
    void pressContinue() {
        onMain([&] { sheet().continueButton()->click(); });
        drainMainQueue();
        settle();
    }
    void rename(const std::string& longName, const std::string& shortName) {
        onMain([&] {
            sheet().longNameField()->setText(qtext(longName));
            sheet().shortNameField()->setText(qtext(shortName));
        });
    }

    std::unique_ptr<PVConflictResolution> m_step;
    int m_proceeded = 0;
    int m_cancelled = 0;
};

// Without a fresh flag on every pass, a later selection would still count as one-to-one, and a
// user set to replace would take this computer's only account.
TEST_F(ConflictResolution, OneToOneShowsTheSheetAndEveryPassSetsTheFlagAnew) {
    start(false);
    const auto tree = makeTree(
        {sourceUser("anna", "Anna Berg", 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    makeStep();
    const auto ben = tree->treeNodeWithUser("UUID-ben");
    onMain([&] { ben->userSelected.set(State::Off); });
    drainMainQueue();

    proceed(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_TRUE(tree->isOneToOneMigration.get());
    EXPECT_TRUE(m_step->simpleModeResolveSeen());
    EXPECT_EQ(m_proceeded, 0);
    const std::string nora = m_computer.account("nora").fullName;
    EXPECT_EQ(sheet().keepMessage(), localized("CONFLICT_KEEP_BOTH_USERS", nora, "Anna Berg"));
    EXPECT_EQ(sheet().conflictDescription(), localized("CONFLICT_EXISTING_USER"));
    // No administrator here holds a token, so replacing is not offered.
    EXPECT_FALSE(sheet().allowOverwrite());
    EXPECT_FALSE(onMain([&] { return sheet().replaceUserRadioButton()->isEnabled(); }));
    EXPECT_TRUE(onMain([&] { return sheet().keepUserRadioButton()->isChecked(); }));
    screenshot(sheet().window(), "customize-conflict-one-to-one");

    onMain([&] { sheet().cancelButton()->click(); });
    settle();
    EXPECT_FALSE(sheetShown());
    EXPECT_FALSE(m_step->simpleModeResolveSeen());
    EXPECT_EQ(m_proceeded, 0);
    EXPECT_EQ(m_cancelled, 1);
    // Escape and the close button are its Cancel, and never its Continue.
    for (const PutAway& way : waysToPutAway) {
        SCOPED_TRACE(way.name);
        const int cancelled = m_cancelled;
        proceed(tree);
        ASSERT_TRUE(sheetShown());
        onMain([&] { way.putAway(*sheet().window()); });
        settle();
        EXPECT_FALSE(sheetShown());
        EXPECT_EQ(m_proceeded, 0);
        EXPECT_EQ(m_cancelled, cancelled + 1);
    }

    // Another selection after the cancel: no longer one-to-one, and with no conflict no sheet.
    onMain([&] { ben->userSelected.set(State::On); });
    drainMainQueue();
    proceed(tree);
    EXPECT_FALSE(tree->isOneToOneMigration.get());
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_proceeded, 1);

    // A pass that ends early clears it too.
    tree->isOneToOneMigration.set(true);
    onMain([&] {
        for (const auto& row : tree->appropriateUserNode()->childNodesCopy())
            row->userSelected.set(State::Off);
    });
    drainMainQueue();
    proceed(tree);
    EXPECT_FALSE(tree->isOneToOneMigration.get());
    EXPECT_EQ(m_proceeded, 2);
}

TEST_F(ConflictResolution, ATokenAdministratorLetsAnAdministratorReplaceAndAsksAboutTheHome) {
    start(true);
    const auto tree = makeTree(
        {sourceUser("nora", "Nora Old", 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    makeStep();
    const auto user = sourceUserNamed("nora");
    ASSERT_NE(user->userConflictState(), 0u);

    proceed(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_FALSE(tree->isOneToOneMigration.get());
    EXPECT_FALSE(sheet().showSequenceField());
    EXPECT_EQ(sheet().conflictDescription(), localized("CONFLICT_EXISTING_USER_SAME_NAME"));
    EXPECT_EQ(sheet().replaceUserTitle(), localized("CONFLICT_REPLACE_USER_TITLE", "nora", "nora"));
    // Replace is preselected where it is allowed, keeping the replaced home unless unticked.
    EXPECT_TRUE(onMain([&] { return sheet().replaceUserRadioButton()->isChecked(); }));
    EXPECT_TRUE(user->shouldOverwriteConflictedShortName());
    EXPECT_TRUE(user->shouldPreserveConflictedHomeDirectory());
    EXPECT_TRUE(onMain([&] { return sheet().preserveHomeCheckBox()->isChecked(); }));
    screenshot(sheet().window(), "customize-conflict-replace");
    onMain([&] { sheet().preserveHomeCheckBox()->click(); });
    EXPECT_FALSE(user->shouldPreserveConflictedHomeDirectory());

    pressContinue();
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_proceeded, 1);
    EXPECT_TRUE(user->shouldOverwriteConflictedShortName());
    EXPECT_FALSE(user->shouldPreserveConflictedHomeDirectory());
}

TEST_F(ConflictResolution, AFullNameBesideAChoiceIsShownAsTyped) {
    start(true);
    // An ampersand beside a button would be taken as its keyboard shortcut, and not be drawn.
    const std::string name = "<b>Nora</b> & &Old";
    const auto tree =
        makeTree({sourceUser("nora", name, 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    makeStep();
    proceed(tree);
    ASSERT_TRUE(sheetShown());
    ASSERT_THAT(sheet().keepMessage(), HasSubstr(name));
    onMain([&] {
        for (const auto& [button, text] :
             {std::pair{sheet().keepUserRadioButton(), sheet().keepMessage()},
              std::pair{sheet().replaceUserRadioButton(), sheet().replaceUserTitle()}}) {
            SCOPED_TRACE(text);
            QLabel* label = nullptr;
            for (QLabel* each : sheet().window()->findChildren<QLabel*>())
                if (each->buddy() == button)
                    label = each;
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->text(QAccessible::Name).toStdString(), text);
            EXPECT_EQ(button->accessibleName().toStdString(), text);
        }
    });
}

TEST_F(ConflictResolution, AStandardUserCannotReplaceAnAdministrator) {
    start(true);
    const auto tree = makeTree(
        {sourceUser("nora", "Nora Old", 501, false), sourceUser("anna", "Anna Berg", 502, true)});
    makeStep();
    proceed(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("nora"));
    EXPECT_FALSE(sheet().allowOverwrite());
    EXPECT_TRUE(onMain([&] { return sheet().keepUserRadioButton()->isChecked(); }));
    EXPECT_FALSE(sourceUserNamed("nora")->shouldOverwriteConflictedShortName());
}

TEST_F(ConflictResolution, ARenameMustClearTheConflictAndCancelPutsEveryChoiceBack) {
    start(false);
    const auto tree = makeTree({sourceUser("nora", "Nora Old", 501, true),
                                sourceUser("ben", "Ben Berg", 502, false),
                                sourceUser("benny", "Ben Berg", 503, false)});
    makeStep();
    proceed(tree);
    ASSERT_TRUE(sheetShown());
    EXPECT_TRUE(sheet().showSequenceField());
    EXPECT_EQ(sheet().sequenceLabel(), localized("CONFLICT_SEQUENCE", 1, 3));
    EXPECT_TRUE(sheet().allowRename());
    screenshot(sheet().window(), "customize-conflict-rename");

    // A full name of blanks, and names that no account may have, keep the sheet on the user.
    rename("   ", "nora2");
    pressContinue();
    EXPECT_EQ(sheet().problem(), localized("CONFLICT_INVALID_LONGNAME"));
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("nora"));
    screenshot(sheet().window(), "customize-conflict-problem");
    // What is typed passes the formatter first, which leaves nothing of these.
    for (const char* name : {"/", ".", "..", "", "123"}) {
        onMain([&] { sheet().shortNameField()->setText(name); });
        if (std::string_view(name).starts_with('/') || std::string_view(name).starts_with('.')) {
            EXPECT_EQ(onMain([&] { return sheet().shortNameField()->text(); }), "") << name;
        }
        EXPECT_FALSE(onMain([&] { return sheet().textShouldEndEditing(sheet().shortNameField()); }))
            << name;
        EXPECT_TRUE(sheet().problem()) << name;
    }
    // The same name unchanged: the conflict is still there.
    rename("Nora Old", "nora");
    pressContinue();
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("nora"));

    rename("Nora Two", "nora2");
    pressContinue();
    EXPECT_EQ(sourceUserNamed("nora")->shortNameForImport(), "nora2");
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("ben"));
    EXPECT_EQ(sheet().sequenceLabel(), localized("CONFLICT_SEQUENCE", 2, 3));

    rename("Ben Second", "bensecond");
    pressContinue();
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("benny"));
    onMain([&] { sheet().cancelButton()->click(); });
    settle();
    EXPECT_FALSE(sheetShown());
    EXPECT_EQ(m_proceeded, 0);
    for (const char* name : {"nora", "ben", "benny"}) {
        const auto user = sourceUserNamed(name);
        EXPECT_EQ(user->shortNameForImport(), name);
        EXPECT_FALSE(user->shouldOverwriteConflictedShortName()) << name;
        EXPECT_FALSE(user->shouldPreserveConflictedHomeDirectory()) << name;
    }
}

TEST_F(ConflictResolution, WithoutSpaceTheUsersKeepingAReplacedHomeAreShownAgain) {
    start(true);
    const auto tree = makeTree(
        {sourceUser("anna", "Anna Berg", 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    makeStep();
    proceed(tree, false);
    EXPECT_EQ(m_proceeded, 1);
    EXPECT_FALSE(sheetShown());
    sourceUserNamed("ben")->setShouldPreserveConflictedHomeDirectory(true);
    proceed(tree, false);
    ASSERT_TRUE(sheetShown());
    EXPECT_EQ(sheet().currentUser(), sourceUserNamed("ben"));
}

TEST_F(ConflictResolution, TheWindowMayGoFirstWhileTheSheetIsShown) {
    start(false);
    const auto tree = makeTree({sourceUser("nora", "Nora Old", 501, true)});
    makeStep();
    proceed(tree);
    ASSERT_TRUE(sheetShown());
    onMain([&] { m_window.reset(); });
    settle();
    onMain([&] { m_step.reset(); });
    settle();
}

TEST(ShortNameFormatter, TypingIsTurnedIntoAnAccountNameAtOnce) {
    std::string replacement;
    std::string description;
    EXPECT_TRUE(PVShortNameFormatter::isPartialStringValid("anna_2", &replacement, &description));
    EXPECT_FALSE(
        PVShortNameFormatter::isPartialStringValid("Anna Berg/..", &replacement, &description));
    EXPECT_EQ(replacement, "annaberg");
    EXPECT_EQ(description, localized("FAILED_SHORT_NAME_VALIDATION"));
    EXPECT_EQ(PVShortNameFormatter::stringForObjectValue(std::nullopt), "");
    EXPECT_EQ(PVShortNameFormatter::getObjectValueForString("x y"), "x y");
}

} // namespace
} // namespace portavo::test
