/*
 * Drives the password tab and its sheet through their widgets, on a tree of users made from
 * dictionaries. start() comes first in each test, because the tab is placed in the window it
 * creates and makeTree() targets the system it looks up. Widget work goes through onMain(), and
 * settle() follows where queued work has to finish before a check. Results are read from the tab's
 * lists and texts and from the user objects, which the sheet fills with the entered password.
 */
#include "assistant/PVAlert.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/customize/SheetFixture.h"
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectWindowController.h"
#include "assistant/customize/passwords/PVPasswordCollection.h"
#include "platform/base/text/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace portavo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PasswordCollection : public SheetTest {
protected:
    void TearDown() override {
        // The tab's widget is a child of m_window, and a Qt parent deletes its children. The tab
        // therefore goes first, and the base class destroys the window afterwards.
        onMain([&] { m_tab.reset(); });
        SheetTest::TearDown();
    }

    // Needs the window from start(). The fixed password set at the end lets the tests look for a
    // known text in the instructions and the reminder.
    void makeTab() {
        onMain([&] {
            m_tab = std::make_unique<PVPasswordCollection>(m_collecting, [this] { ++m_updates; });
            m_tab->tab()->setParent(m_window.get());
            m_tab->tab()->setGeometry(20, 20, 720, 520);
            m_tab->tab()->show();
            m_tab->setGeneratedStandardUserPassword("Suggested7Pw");
        });
    }
    PVMigrationCustomizePasswordCollectWindowController& sheet() const {
        return m_tab->passwordSheet();
    }
    // Fills both fields and clicks in one go on the main thread. Qt ignores click() on a disabled
    // button, so an entry is submitted only if typing it has enabled the button. The sheet has
    // closed or shown its complaint once settle() returns.
    void typeInSheet(const std::string& password, const std::string& verify) {
        onMain([&] {
            sheet().passwordField()->setText(qtext(password));
            sheet().verifyPasswordField()->setText(qtext(verify));
            sheet().setPasswordButton()->click();
        });
        settle();
    }

    Observable<bool> m_collecting{false};
    std::unique_ptr<PVPasswordCollection> m_tab;
    // Counts the calls of the tab's update callback. The tests only compare it with an earlier
    // value or zero, so the exact number of calls may change.
    int m_updates = 0;
};

TEST_F(PasswordCollection, AdministratorsTypeAPasswordAndStandardUsersShareTheGeneratedOne) {
    start(false);
    // One user of each kind: anna is an administrator, ben a standard user, and the home of
    // "share" lies under "/dev/".
    const auto tree = makeTree({sourceUser("anna", "Anna Berg", 501, true),
                                sourceUser("ben", "Ben Berg", 502, false),
                                sourceUser("share", "Shared Files", 503, false, true)});
    makeTab();
    const std::string generated = "Suggested7Pw";

    ASSERT_TRUE(onMain([&] { return m_tab->setupPasswordCollection(tree, false); }));
    EXPECT_TRUE(m_tab->collectingPasswords.get());
    // The account under "/dev/" is in neither list and gets no password.
    ASSERT_EQ(m_tab->adminUserPasswordList().size(), 1u);
    EXPECT_EQ(m_tab->adminUserPasswordList()[0]->name(), "anna");
    ASSERT_EQ(m_tab->standardUserPasswordList().size(), 1u);
    EXPECT_EQ(m_tab->standardUserPasswordList()[0]->name(), "ben");
    // With an administrator among them the standard users' text shows the password, in bold.
    EXPECT_THAT(
        m_tab->standardUserInstructions(),
        HasSubstr("<b>" +
                  localized("PASSWORDCOLLECT_STANDARDUSERS_INSTRUCTIONS_CUSTOM", generated) +
                  "</b>"));
    // This list holds full names ("Ben Berg"), unlike the account names checked above, and leaves
    // the administrator out.
    EXPECT_EQ(onMain([&] { return m_tab->getStandardUserNamesWeAreMigrating(*tree); }),
              std::vector<std::string>{"Ben Berg"});
    screenshot(m_window.get(), "customize-password-tab");

    // The same object is kept for the whole test, since the sheet stores its result in it.
    const auto anna = m_tab->adminUserPasswordList()[0];
    onMain([&] { m_tab->pressedPasswordButton(anna); });
    settle();
    ASSERT_TRUE(onMain([&] { return sheet().isShown(); }));
    // Before anything is typed the sheet already shows the complaint about an empty password and
    // keeps its button disabled.
    EXPECT_EQ(sheet().instructionText(), localized("PASSWORDCOLLECT_INSTRUCTIONS", "Anna Berg"));
    EXPECT_EQ(sheet().errorText(), localized("PASSWORDCOLLECT_CANNOT_BE_EMPTY"));
    EXPECT_FALSE(onMain([&] { return sheet().setPasswordButton()->isEnabled(); }));
    screenshot(sheet().window(), "customize-password-sheet");

    // Escape and closing the window would store the unchecked entry: neither ends the sheet.
    onMain([&] {
        sheet().passwordField()->setText("half");
        static_cast<QDialog*>(sheet().window())->reject();
        sheet().window()->close();
    });
    settle();
    EXPECT_TRUE(onMain([&] { return sheet().isShown(); }));
    // Tests false as long as no password has been stored, so the typed "half" has not reached the
    // user.
    EXPECT_FALSE(anna->clearPassword());

    // The two entries match, so only the password policy can turn them down; its popover opens and
    // the sheet stays.
    typeInSheet("ab", "ab");
    EXPECT_TRUE(onMain([&] { return sheet().isShown() && sheet().policyPopover()->isVisible(); }));
    screenshot(sheet().window(), "customize-password-sheet-policy");
    // The entries differ only in the case of the last letter, so the comparison has to respect
    // case.
    typeInSheet("a long secret", "a long secreT");
    EXPECT_EQ(sheet().errorText(), localized("PASSWORDCOLLECT_MISMATCHED_PASSWORDS"));
    EXPECT_TRUE(onMain([&] { return sheet().isShown(); }));

    // Taken right before the entry that is accepted, so that updates from the earlier steps don't
    // count.
    const int updatesBefore = m_updates;
    // The box has to be ticked before typeInSheet(), whose click ends the sheet.
    onMain([&] { sheet().temporaryCheckBox()->setChecked(true); });
    typeInSheet("a long secret", "a long secret");
    EXPECT_FALSE(onMain([&] { return sheet().isShown(); }));
    EXPECT_EQ(anna->clearPassword(), "a long secret");
    EXPECT_TRUE(anna->passwordIsTemporary());
    EXPECT_GT(m_updates, updatesBefore);
    EXPECT_FALSE(sourceUserNamed("share")->clearPassword());
}

TEST_F(PasswordCollection, TheFirstTabLandsOnARowsButton) {
    start(false);
    const auto tree = makeTree(
        {sourceUser("anna", "Anna Berg", 501, true), sourceUser("ben", "Ben Berg", 502, false)});
    makeTab();
    ASSERT_TRUE(onMain([&] { return m_tab->setupPasswordCollection(tree, false); }));
    settle();
    onMain([&] {
        // Qt reports a focus widget only for an active window. Giving the focus to the window
        // itself makes the Tab key start from there, not from a widget that already had it.
        m_window->activateWindow();
        m_window->setFocus();
        pressKey(*m_window, Qt::Key_Tab);
        const QWidget* focused = QApplication::focusWidget();
        // A failed ASSERT returns from the lambda only, which is enough to keep the null pointer
        // from being used below.
        ASSERT_NE(focused, nullptr);
        // Checks the type of the focused widget; on a failure the class name tells what took the
        // focus instead.
        EXPECT_NE(qobject_cast<const QPushButton*>(focused), nullptr)
            << focused->metaObject()->className();
    });
}

TEST_F(PasswordCollection, OnlyStandardUsersWithoutATokenAdministratorWaitForAPromotion) {
    start(false);
    const auto tree = makeTree(
        {sourceUser("ben", "Ben Berg", 502, false), sourceUser("cara", "Cara Berg", 503, false)});
    makeTab();
    // The second argument says whether this computer has a token holder. With false and no
    // administrator in the tree, the standard users have to wait until one of them is promoted.
    ASSERT_TRUE(onMain([&] { return m_tab->setupPasswordCollection(tree, false); }));
    EXPECT_TRUE(m_tab->adminUserPasswordList().empty());
    const std::string text = m_tab->standardUserInstructions();
    EXPECT_THAT(text, Not(HasSubstr(m_tab->generatedStandardUserPassword())));
    // The instructions are markup, so the localized sentence is escaped in the same way before the
    // search. Unescaped, a quote or an ampersand in it would not be found.
    EXPECT_THAT(text, HasSubstr(qtext(localized("PASSWORDCOLLECT_ONLYSTANDARDUSERS_INSTRUCTIONS"))
                                    .toHtmlEscaped()
                                    .toStdString()));
    // isVisibleTo() asks whether the table would show if the window did, so the answer doesn't
    // depend on the state of the window.
    EXPECT_FALSE(onMain([&] { return m_tab->adminUserTable()->isVisibleTo(m_window.get()); }));
    screenshot(m_window.get(), "customize-password-tab-standard-only");

    const auto ben = sourceUserNamed("ben");
    // Promotion moves the same user object between the lists: the administrators go from 0 to 1
    // and the standard users from 2 to 1, which leaves cara.
    onMain([&] { m_tab->pressedPromoteToAdminButton(ben); });
    ASSERT_EQ(m_tab->adminUserPasswordList().size(), 1u);
    EXPECT_EQ(m_tab->adminUserPasswordList()[0], ben);
    EXPECT_EQ(m_tab->standardUserPasswordList().size(), 1u);
    EXPECT_TRUE(ben->shouldPromoteToAdmin());
    EXPECT_TRUE(onMain([&] { return m_tab->adminUserTable()->isVisibleTo(m_window.get()); }));
    EXPECT_GT(m_updates, 0);

    // Once promoted, ben is asked for a password of his own through the same sheet as any
    // administrator.
    onMain([&] { m_tab->pressedPasswordButton(ben); });
    typeInSheet("bens secret", "bens secret");
    EXPECT_EQ(ben->clearPassword(), "bens secret");
}

TEST_F(PasswordCollection, NoUserToAskForLeavesTheTabAsItWas) {
    start(false);
    const auto tree = makeTree({sourceUser("share", "Shared Files", 503, false, true)});
    makeTab();
    // The only user has a home under "/dev/", so both lists would be empty. The set-up returns
    // false and collecting stays off, even though a token holder is announced.
    EXPECT_FALSE(onMain([&] { return m_tab->setupPasswordCollection(tree, true); }));
    EXPECT_FALSE(m_tab->collectingPasswords.get());
    // Only standard users, and this computer has a token holder: no password is needed.
    const auto other = makeTree({sourceUser("ben", "Ben Berg", 502, false)});
    // The tab that has just refused a tree accepts another one. start(false) grants no token, so
    // the true passed here is what stands for the token holder. makeTree() has also replaced
    // m_source, so sourceUserNamed() would now search the second tree.
    ASSERT_TRUE(onMain([&] { return m_tab->setupPasswordCollection(other, true); }));
    EXPECT_THAT(m_tab->standardUserInstructions(),
                HasSubstr(m_tab->generatedStandardUserPassword()));
}

TEST_F(PasswordCollection, ReminderNamesTheStandardUsersAsTypedAndGoesOnOnlyWithItsButton) {
    start(false);
    makeTab();
    // Fixes the form of a list of one, two and three names first, because the reminder's text is
    // checked against the form for two below.
    EXPECT_EQ(localizedList({"Anna"}), "Anna");
    EXPECT_EQ(localizedList({"Anna", "Ben"}), "Anna and Ben");
    EXPECT_EQ(localizedList({"Anna", "Ben", "Cara"}), "Anna, Ben and Cara");

    // A full name from the old computer that looks like markup.
    const std::string ben = "<b>Ben</b> <font color=red>Lindqvist</font>";
    int wentOn = 0;
    onMain([&] {
        // The names are handed over directly, so no tree is needed. The last argument is the step
        // that follows the reminder, counted in wentOn.
        m_tab->remindToNoteDownPasswordForStandardUsers({ben, "Cara Berg"}, m_window.get(),
                                                        [&] { ++wentOn; });
    });
    settle();
    ASSERT_EQ(onMain([] { return PVAlert::openCount(); }), 1);
    // The alert is found among the children of m_window, which was passed as its parent.
    const auto box = onMain([&] { return m_window->findChild<QMessageBox*>(); });
    ASSERT_TRUE(box);
    const std::string message = onMain([&] { return box->text().toStdString(); });
    EXPECT_THAT(message, HasSubstr(m_tab->generatedStandardUserPassword()));
    EXPECT_THAT(onMain([&] { return box->informativeText().toStdString(); }),
                HasSubstr(ben + " and Cara Berg"));
    onMain([&] {
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            // A QLabel guesses the format of its text by default and would draw this name in bold
            // and red. Each label that contains the name must therefore be set to plain text.
            if (label->text().contains(qtext(ben))) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
    });
    screenshot(box, "customize-password-reminder");
    // Its one button goes on to the submission: Escape and the close button leave it up.
    onMain([&] {
        pressKey(*box, Qt::Key_Escape);
        box->close();
    });
    settle();
    EXPECT_EQ(onMain([] { return PVAlert::openCount(); }), 1);
    EXPECT_EQ(wentOn, 0);
    // The click is the first action that may run the callback, so wentOn goes from 0 to 1 only
    // here.
    onMain([&] { box->buttons().front()->click(); });
    settle();
    EXPECT_EQ(wentOn, 1);
}

} // namespace
} // namespace portavo::test
