/*
 * Runs the tab on which passwords are collected for the accounts selected in the tree.
 * setupPasswordCollection sorts the users into administrators and standard users, lays out a table
 * for each group that has members, and sets the collectingPasswords flag. A password button opens
 * the sheet, whose callback rebuilds the rows; a promotion sorts the users again. Both then call
 * the owner's update function, if there is one. Apart from that, it words the instructions and the
 * reminder about the standard users' password.
 */
#include "assistant/customize/passwords/PVPasswordCollection.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSelectedUsers.h"
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectTableDelegate.h"
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectWindowController.h"
#include "service/client/PVUser_Client.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "utils/PVLogging.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace portavo {
namespace {

// Two visible tables take 150 each, 300 together; a single one gets 225.
constexpr int tableHeightWithBoth = 150;
constexpr int tableHeightAlone = 225;

QLabel* instructionsLabel() {
    auto* label = plainLabel("");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Builds the list from its end, so each step wraps what is already there. For A, B, C, D it starts
// with D, joins C and D with LIST_LAST_TWO, then puts B and finally A in front with LIST_MIDDLE.
// One name is returned as it is, and no names give an empty string.
std::string localizedList(const std::vector<std::string>& names) {
    if (names.empty())
        return {};
    std::string list = names.back();
    if (names.size() >= 2)
        list = localized("LIST_LAST_TWO", names[names.size() - 2], list);
    // With one name the start index wraps round to a huge value, so the size test has to come
    // before the index is used. Four names start at 2 and visit 1, then 0.
    for (std::size_t index = names.size() - 2; names.size() >= 3 && index-- > 0;)
        list = localized("LIST_MIDDLE", names[index], list);
    return list;
}

// The flag is held by reference and must outlive this object. The delegates get *this while it is
// still being built, which works because their constructors only store the reference.
PVPasswordCollection::PVPasswordCollection(Observable<bool>& collectingPasswords,
                                           std::function<void()> updateAcceptActionAvailable)
    : collectingPasswords(collectingPasswords),
      m_updateAcceptActionAvailable(std::move(updateAcceptActionAvailable)),
      m_tab(new QWidget),
      m_adminUserInstructionsField(instructionsLabel()),
      m_standardUserInstructionsField(instructionsLabel()),
      m_adminTable(std::make_unique<PVMigrationCustomizePasswordCollectTableDelegate>(
          *this, PVMigrationCustomizePasswordCollectTableDelegate::Kind::Administrators)),
      m_standardTable(std::make_unique<PVMigrationCustomizePasswordCollectTableDelegate>(
          *this, PVMigrationCustomizePasswordCollectTableDelegate::Kind::StandardUsers)),
      m_passwordSheet(std::make_unique<PVMigrationCustomizePasswordCollectWindowController>()) {
    m_tab->setAccessibleName(qtext(localized("PASSWORDCOLLECT_TAB_NAME")));
    auto* layout = new QVBoxLayout(m_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_adminUserInstructionsField);
    layout->addWidget(m_adminTable->tableView());
    layout->addSpacing(8);
    layout->addWidget(m_standardUserInstructionsField);
    layout->addWidget(m_standardTable->tableView());
    layout->addStretch();
    // The text is always read as HTML, so whatever is put in this label must be escaped first.
    m_standardUserInstructionsField->setTextFormat(Qt::RichText);
}

PVPasswordCollection::~PVPasswordCollection() {
    // The delegates' tables live in the tab.
    m_adminTable.reset();
    m_standardTable.reset();
    // If a parent widget has deleted the tab already, the pointer is null and nothing happens.
    delete m_tab.data();
}

QWidget* PVPasswordCollection::adminUserTable() const {
    return m_adminTable->tableView();
}
QWidget* PVPasswordCollection::standardUserTable() const {
    return m_standardTable->tableView();
}

// Returns the label's text as it was set, so it includes the bold tags and the HTML escapes.
std::string PVPasswordCollection::standardUserInstructions() const {
    return m_standardUserInstructionsField->text().toStdString();
}

// Can be called again at any time to sort the users afresh, as a promotion does. The tree and the
// token flag are remembered for that; the tree only weakly, so it has to be kept alive elsewhere.
bool PVPasswordCollection::setupPasswordCollection(
    const std::shared_ptr<PVCustomizeTree_Client>& tree, bool existingTokenAdmin) {
    m_tree = tree;
    m_existingTokenAdmin = existingTokenAdmin;
    m_adminUsers.clear();
    m_standardUsers.clear();
    if (tree) {
        for (const auto& user : PVSelectedUsers::of(*tree)) {
            if (PVSelectedUsers::hasHomeUnderDev(*user))
                continue;
            (PVSelectedUsers::isOrWillBeAdmin(*user) ? m_adminUsers : m_standardUsers)
                .push_back(user);
        }
    }
    // With no tree, or no user left after the filter, the flag is returned as it stands and the
    // widgets are not touched. Otherwise the flag becomes true and so does the result.
    if (m_adminUsers.empty() && m_standardUsers.empty())
        return collectingPasswords.get();

    const bool admins = !m_adminUsers.empty();
    const bool standards = !m_standardUsers.empty();
    m_adminUserInstructionsField->setVisible(admins);
    m_adminTable->tableView()->setVisible(admins);
    m_standardUserInstructionsField->setVisible(standards);
    m_standardTable->tableView()->setVisible(standards);
    if (admins) {
        m_adminTable->tableView()->setFixedHeight(standards ? tableHeightWithBoth
                                                            : tableHeightAlone);
        m_adminUserInstructions = localized("PASSWORDCOLLECT_ADMINUSERS_INSTRUCTIONS");
        m_adminUserInstructionsField->setText(qtext(m_adminUserInstructions));
    }
    if (standards) {
        m_standardTable->tableView()->setFixedHeight(admins ? tableHeightWithBoth
                                                            : tableHeightAlone);
        // With administrators among the users, one of them gets a token and can hand the
        // standard users theirs.
        setStandardUserPasswordInstructionsWithExistingTokenAdmin(admins || m_existingTokenAdmin);
    }
    reloadTables();
    // Set last, so that whoever observes the flag finds the tables already filled.
    collectingPasswords.set(true);
    return true;
}

void PVPasswordCollection::setStandardUserPasswordInstructionsWithExistingTokenAdmin(
    bool existingTokenAdmin) {
    // Without an administrator who has a token, the message is a different one and does not
    // mention the generated password.
    if (!existingTokenAdmin) {
        m_standardUserInstructionsField->setText(
            qtext(localized("PASSWORDCOLLECT_ONLYSTANDARDUSERS_INSTRUCTIONS")).toHtmlEscaped());
        return;
    }
    const std::string text =
        localized("PASSWORDCOLLECT_STANDARDUSERS_INSTRUCTIONS", m_generatedPassword);
    const std::string custom =
        localized("PASSWORDCOLLECT_STANDARDUSERS_INSTRUCTIONS_CUSTOM", m_generatedPassword);
    // Rich text only for the bold part; every piece is escaped.
    const auto at = text.find(custom);
    // The bold part is found by searching the full text for the shorter one. With "Note: P1. Bye"
    // and "P1." the match is at 6, so the pieces are "Note: ", "P1." and, from 9 on, " Bye". If a
    // translation words the two differently nothing matches, and the whole text is shown without
    // bold.
    QString html;
    if (at == std::string::npos) {
        html = qtext(text).toHtmlEscaped();
    } else {
        html = qtext(text.substr(0, at)).toHtmlEscaped() + "<b>" + qtext(custom).toHtmlEscaped() +
               "</b>" + qtext(text.substr(at + custom.size())).toHtmlEscaped();
    }
    m_standardUserInstructionsField->setText(html);
}

// Applies the same two tests as setupPasswordCollection, but to the tree it is given, so it does
// not depend on the lists of the last setup.
std::vector<std::string>
PVPasswordCollection::getStandardUserNamesWeAreMigrating(const PVCustomizeTree_Client& tree) const {
    std::vector<std::string> names;
    for (const auto& user : PVSelectedUsers::of(tree)) {
        if (!PVSelectedUsers::hasHomeUnderDev(*user) && !PVSelectedUsers::isOrWillBeAdmin(*user))
            names.push_back(user->displayName());
    }
    return names;
}

void PVPasswordCollection::remindToNoteDownPasswordForStandardUsers(
    const std::vector<std::string>& names, QWidget* window, std::function<void()> then) {
    PVLogging::info("Alert_Displayed: Reminder to note down Standard users' passwords");
    PVAlert::showSheet(
        window,
        {.message =
             localized("PASSWORDCOLLECT_STANDARDUSERS_INSTRUCTIONS_CUSTOM", m_generatedPassword),
         .informativeText =
             localized("PASSWORDCOLLECT_STANDARDUSERS_REMINDER_DESCRIPTION", localizedList(names)),
         .buttons = {localized("BUTTON_CONTINUE")},
         .style = PVAlert::Style::Informational},
        [then = std::move(then)](int answer) {
            // The continuation runs only when the Continue button was the answer; any other answer
            // drops it.
            if (answer != PVAlert::firstButton)
                return;
            PVLogging::info("Alert_Dismissed: Reminder to note down Standard users' passwords");
            if (then)
                then();
        });
}

void PVPasswordCollection::pressedPasswordButton(const std::shared_ptr<PVUser_Client>& user) {
    // The callback runs after the sheet has stored the password in the user, so the rebuilt rows
    // show the new status and the update function sees the new password.
    m_passwordSheet->collectPasswordForUser(user, m_tab ? m_tab->window() : nullptr, [this] {
        reloadTables();
        if (m_updateAcceptActionAvailable)
            m_updateAcceptActionAvailable();
    });
}

void PVPasswordCollection::pressedPromoteToAdminButton(const std::shared_ptr<PVUser_Client>& user) {
    // The flag has to be set before the users are sorted again. If the tree no longer exists, the
    // setup empties both lists and returns early.
    user->setShouldPromoteToAdmin(true);
    setupPasswordCollection(m_tree.lock(), m_existingTokenAdmin);
    if (m_updateAcceptActionAvailable)
        m_updateAcceptActionAvailable();
}

// Rebuilds both tables from the current lists. It has to follow any change to the lists or to a
// user's password, as the rows do not update themselves.
void PVPasswordCollection::reloadTables() {
    m_adminTable->reloadWithUsers(m_adminUsers);
    m_standardTable->reloadWithUsers(m_standardUsers);
}

} // namespace portavo
