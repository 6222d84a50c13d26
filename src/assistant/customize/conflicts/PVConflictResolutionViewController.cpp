/*
 * Leads the person through the conflicting users one at a time in a single sheet.
 * showForConflictedUsers saves the users' choices and calls nextUser, which sets the defaults for
 * a user and fills the sheet through refresh. Clicks and edits are written straight into the
 * current user, so Cancel has to restore what was saved. Continue validates the names and then
 * moves on, or stays with a message. After the last user the completion gets false, after Cancel
 * true.
 */
#include "assistant/customize/conflicts/PVConflictResolutionViewController.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/customize/conflicts/PVShortNameFormatter.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/text/Text.h"
#include "platform/directory/AccountName.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVUser_Client.h"
#include "utils/PVLogging.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace portavo {
namespace {

// These are the button group's ids, and they equal the values of m_keepUserState: 1 keeps both
// accounts, 0 replaces.
constexpr int keepTag = 1;
constexpr int replaceTag = 0;

std::string namesOf(const PVConflictResolutionViewController::Users& users) {
    std::vector<std::string> names;
    for (const auto& user : users)
        names.push_back(user->name());
    return "(" + text::join(names, ", ") + ")";
}

/// A label that names a button takes an ampersand as that button's keyboard shortcut, and draws
/// none: a name from the source may hold one, and must neither lose it nor press the button.
QString choiceLabelText(const std::string& text) {
    // "Tom & Jo" becomes "Tom && Jo", which is drawn with one ampersand again.
    return qtext(text).replace(QStringLiteral("&"), QStringLiteral("&&"));
}

/// A radio button with its text beside it in a label that wraps, since the text holds names
/// from the source, however long.
QRadioButton* addChoice(QVBoxLayout* layout, QButtonGroup* group, int tag, QLabel*& label) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* button = new QRadioButton;
    group->addButton(button, tag);
    row->addWidget(button, 0, Qt::AlignTop);
    label = plainLabel("");
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setBuddy(button);
    row->addWidget(label, 1);
    // The button and label have no parent until the row joins the window's layout, which gives
    // them one.
    layout->addLayout(row);
    return button;
}

} // namespace

// Builds the sheet once; refresh fills it anew for each user. The connections use the window as
// their context, so they end with it.
PVConflictResolutionViewController::PVConflictResolutionViewController()
    : m_window(new PVSheetWindow) {
    m_window->setAccessibleName(qtext(localized("CONFLICT_SHEET_ACCESSIBLE_NAME")));
    auto* content = m_window->content();

    m_sequenceField = plainLabel("");
    content->addWidget(m_sequenceField);

    auto* group = new QButtonGroup(m_window.data());
    m_keepUserRadioButton = addChoice(content, group, keepTag, m_keepLabel);

    m_renameBox = new QWidget;
    auto* form = new QFormLayout(m_renameBox);
    form->setContentsMargins(28, 0, 0, 4);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_longNameField = new QLineEdit;
    m_longNameField->setAccessibleName(qtext(localized("CONFLICT_LONGNAME_LABEL")));
    m_shortNameField = new QLineEdit;
    m_shortNameField->setAccessibleName(qtext(localized("CONFLICT_SHORTNAME_LABEL")));
    m_shortNameField->setValidator(new PVShortNameFormatter(m_shortNameField));
    // Holds the fields at their natural height when the sheet gets tight.
    for (QLineEdit* field : {m_longNameField, m_shortNameField})
        field->setMinimumHeight(field->sizeHint().height());
    form->addRow(qtext(localized("CONFLICT_LONGNAME_LABEL")), m_longNameField);
    form->addRow(qtext(localized("CONFLICT_SHORTNAME_LABEL")), m_shortNameField);
    content->addWidget(m_renameBox);

    m_replaceUserRadioButton = addChoice(content, group, replaceTag, m_replaceLabel);
    m_replaceUnavailableField = plainLabel(localized("CONFLICT_REPLACE_NOT_AVAILABLE"));
    m_replaceUnavailableField->setContentsMargins(28, 0, 0, 0);
    QPalette quiet = m_replaceUnavailableField->palette();
    quiet.setColor(QPalette::WindowText, quiet.color(QPalette::PlaceholderText));
    m_replaceUnavailableField->setPalette(quiet);
    content->addWidget(m_replaceUnavailableField);
    m_preserveHomeCheckBox = new QCheckBox(qtext(localized("CONFLICT_PRESERVE_HOME_CHECKBOX")));
    m_preserveHomeCheckBox->setAccessibleName(m_preserveHomeCheckBox->text());
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(28, 0, 0, 0);
    indented->addWidget(m_preserveHomeCheckBox);
    content->addLayout(indented);

    m_problemField = plainLabel("");
    m_problemField->setAccessibleName(qtext(localized("CONFLICT_PROBLEM_ACCESSIBLE_NAME")));
    QPalette palette = m_problemField->palette();
    palette.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_problemField->setPalette(palette);
    m_problemField->hide();
    content->addWidget(m_problemField);

    m_cancelButton = m_window->addButton(localized("BUTTON_CANCEL"), [this] { pressedCancel(); });
    m_continueButton =
        m_window->addButton(localized("BUTTON_CONTINUE"), [this] { pressedContinue(); }, true);
    m_window->setEscapeAction([this] { pressedCancel(); });

    // idClicked comes from clicks only, so the setChecked calls in nextUser do not run
    // changedResolution.
    QObject::connect(group, &QButtonGroup::idClicked, m_window.data(),
                     [this](int tag) { changedResolution(tag == keepTag); });
    // toggled also fires when code changes the box, which is why refresh blocks its signals.
    QObject::connect(m_preserveHomeCheckBox, &QCheckBox::toggled, m_window.data(),
                     [this](bool preserve) {
                         if (m_currentUser)
                             m_currentUser->setShouldPreserveConflictedHomeDirectory(preserve);
                     });
    for (QLineEdit* field : {m_longNameField, m_shortNameField}) {
        QObject::connect(field, &QLineEdit::editingFinished, m_window.data(), [this, field] {
            // Leaving a field with a refused name brings the focus back to it.
            if (!textShouldEndEditing(field))
                field->setFocus();
        });
    }
}

PVConflictResolutionViewController::~PVConflictResolutionViewController() {
    // The window was made without a parent, so it is deleted here.
    delete m_window.data();
}

bool PVConflictResolutionViewController::isShown() const {
    return m_window->isVisible();
}

// Must run before nextUser, which overwrites both flags. The entries are keyed by name(), the same
// key that restoreUserState looks up.
void PVConflictResolutionViewController::saveRestoreState() {
    m_restoreState.clear();
    for (const auto& user : m_initialUsers) {
        m_restoreState[user->name()] = {user->shouldPreserveConflictedHomeDirectory(),
                                        user->shouldOverwriteConflictedShortName()};
    }
}

// Covers all users of this showing, including those already passed with Continue. The names for
// import are not saved, but reset by the user object itself.
void PVConflictResolutionViewController::restoreUserState() {
    for (const auto& user : m_initialUsers) {
        if (const auto found = m_restoreState.find(user->name()); found != m_restoreState.end()) {
            user->setShouldPreserveConflictedHomeDirectory(
                found->second.shouldPreserveConflictedHomeDirectory);
            user->setShouldOverwriteConflictedShortName(
                found->second.shouldOverwriteConflictedShortName);
        }
        user->resetNamesForImport();
    }
}

void PVConflictResolutionViewController::showForConflictedUsers(Users users, Users nonAdmins,
                                                                bool allowConflictedOverwrite,
                                                                QWidget* overWindow,
                                                                Completion completionHandler) {
    // A copy, because the list itself moves into m_remainingUsers and shrinks with each user,
    // while Cancel needs all of them.
    m_initialUsers = users;
    m_nonAdmins = std::move(nonAdmins);
    PVLogging::info("ConflictDebug: nonAdmins = {}", namesOf(m_nonAdmins));
    PVLogging::info("ConflictDebug: allowConflictedOverwrite = {}",
                    allowConflictedOverwrite ? 1 : 0);
    m_allowConflictedOverwrite = allowConflictedOverwrite;
    saveRestoreState();
    m_totalConflicts = users.size();
    m_showSequenceField = m_totalConflicts >= 2;
    m_completionHandler = std::move(completionHandler);
    m_remainingUsers = std::move(users);
    m_sheetWindow = overWindow;
    nextUser();
    // An empty list makes nextUser finish at once and leaves no current user, so the sheet does
    // not open.
    if (m_currentUser)
        m_window->showOver(overWindow);
}

// Takes the first of the remaining users, or finishes when none is left. The user's flags and the
// sheet's state are set before refresh, which only displays them.
void PVConflictResolutionViewController::nextUser() {
    if (m_remainingUsers.empty()) {
        PVLogging::info("ConflictDebug: No more users.");
        dismissWindow();
        // The exchange empties the handler, so it runs once. The queued block holds the completion
        // and not the controller, so it does not depend on the controller's life.
        Queue::main().async([completion = std::exchange(m_completionHandler, {})] {
            if (completion)
                completion(false);
        });
        return;
    }
    // Counted before the user leaves the list: of 3 users with 3 remaining this is 1, with 1
    // remaining it is 3.
    m_position = m_totalConflicts - m_remainingUsers.size() + 1;
    m_currentUser = m_remainingUsers.front();
    PVLogging::info("ConflictDebug: User: {}", m_currentUser->description());
    m_currentUser->setShouldOverwriteConflictedShortName(false);
    m_texts = textsForCurrentUser();
    // Fixed here for as long as the user is on show, so the rename fields stay visible after a new
    // name has ended the conflict.
    m_allowRename = m_currentUser->userConflictState() != 0;
    setProblem(std::nullopt);
    // Replacing is preselected where it is allowed. Checking a button from code does not reach
    // changedResolution, so the state and the user's flag are set by hand.
    if (allowOverwrite()) {
        m_keepUserState = 0;
        m_replaceUserRadioButton->setChecked(true);
        m_currentUser->setShouldOverwriteConflictedShortName(true);
    } else {
        m_keepUserState = 1;
        m_keepUserRadioButton->setChecked(true);
    }
    // Each user starts with the old home preserved, whatever was set before; the checkbox takes
    // this value in refresh.
    m_currentUser->setShouldPreserveConflictedHomeDirectory(true);
    m_remainingUsers.erase(m_remainingUsers.begin());
    refresh();
}

// Asks from the general to the particular: no permission for the sheet refuses everyone, and a
// standard user may not replace an administrator. After these, the user's own permission is
// enough.
bool PVConflictResolutionViewController::allowOverwrite() const {
    if (!m_currentUser)
        return false;
    if (!m_allowConflictedOverwrite) {
        PVLogging::info("ConflictDebug: - Does not allow overwrite for any user -");
        return false;
    }
    // Compares pointers, so m_nonAdmins must hold the same objects as the users on show.
    const bool isNonAdmin = std::ranges::find(m_nonAdmins, m_currentUser) != m_nonAdmins.end();
    if (isNonAdmin && m_currentUser->isConflictingWithAnAdmin()) {
        PVLogging::info("ConflictDebug: - Does not allow overwrite for this standard user who "
                        "conflicts with an admin -");
        return false;
    }
    if (m_currentUser->allowOverwriteOfConflictedShortName()) {
        PVLogging::info("ConflictDebug: - Allow overwrite - direct shortName conflict");
        return true;
    }
    const bool shortConflict = m_currentUser->shortNameHasConflictWithOtherShortName();
    const std::uint64_t state = m_currentUser->userConflictState();
    const bool allowed =
        (state == 0 || shortConflict) && m_currentUser->allowOverwriteOfConflictedShortName();
    PVLogging::info(
        "ConflictDebug: - {} overwrite - indirect shortName conflict [{}] | conflict state [{}]",
        allowed ? "Allow" : "Does not allow", shortConflict ? "YES" : "NO", state);
    return allowed;
}

std::shared_ptr<PVUser_Client> PVConflictResolutionViewController::lastLocalUser() const {
    const auto target = PVSystem_Client::currentSystem();
    if (!target)
        return nullptr;
    // The filter picks this computer's accounts; in a one-to-one migration there is exactly one,
    // so the last is that account.
    const auto users = target->filteredUsers(PVSystem::migratableUsersFilter());
    return users.empty() ? nullptr : std::dynamic_pointer_cast<PVUser_Client>(users.back());
}

// Needs m_position and m_currentUser, so nextUser calls it after setting both. Without a user only
// the sequence text is filled.
PVConflictResolutionViewController::Texts
PVConflictResolutionViewController::textsForCurrentUser() const {
    Texts texts;
    texts.sequenceLabel = localized("CONFLICT_SEQUENCE", m_position, m_totalConflicts);
    if (!m_currentUser)
        return texts;
    const bool inConflict = m_currentUser->userConflictState() != 0;
    texts.conflictDescription =
        localized(inConflict ? "CONFLICT_EXISTING_USER_SAME_NAME" : "CONFLICT_EXISTING_USER");
    if (inConflict) {
        texts.keepMessage = localized("CONFLICT_KEEP_BOTH_USERS_RENAME", m_currentUser->fullName());
        // Names the user by whichever name clashes: the short one if that is in conflict,
        // otherwise the full one. It fills both places of the title.
        const std::string name = m_currentUser->shortNameHasConflictWithOtherShortName()
                                     ? m_currentUser->name()
                                     : m_currentUser->fullName();
        texts.replaceUserTitle = localized("CONFLICT_REPLACE_USER_TITLE", name, name);
    } else {
        // Without a clash the two accounts have different names: with Ann here and Bob coming, the
        // texts get Ann first and Bob second. No local user gives an empty name.
        const auto local = lastLocalUser();
        const std::string localName = local ? local->fullName() : std::string();
        texts.keepMessage =
            localized("CONFLICT_KEEP_BOTH_USERS", localName, m_currentUser->fullName());
        texts.replaceUserTitle =
            localized("CONFLICT_REPLACE_USER_TITLE", localName, m_currentUser->fullName());
    }
    return texts;
}

// Shows the state of the current user without deciding anything. It also puts the stored names
// back into the fields, so typed text that was not stored is lost.
void PVConflictResolutionViewController::refresh() {
    m_window->titleLabel()->setText(qtext(conflictDescription()));
    m_sequenceField->setText(qtext(sequenceLabel()));
    m_sequenceField->setVisible(m_showSequenceField);
    m_keepLabel->setText(choiceLabelText(keepMessage()));
    m_keepUserRadioButton->setAccessibleName(qtext(keepMessage()));
    m_replaceLabel->setText(choiceLabelText(replaceUserTitle()));
    m_replaceUserRadioButton->setAccessibleName(qtext(replaceUserTitle()));
    const bool overwrite = allowOverwrite();
    m_replaceUserRadioButton->setEnabled(overwrite);
    m_replaceLabel->setEnabled(overwrite);
    // The checkbox and the note that replacing is unavailable exclude each other. The box can be
    // used only while replacing is the choice.
    m_preserveHomeCheckBox->setVisible(overwrite);
    m_replaceUnavailableField->setVisible(!overwrite);
    {
        // Otherwise setChecked would run the toggled handler and write the value back to the user.
        const QSignalBlocker quiet(m_preserveHomeCheckBox);
        m_preserveHomeCheckBox->setChecked(m_currentUser &&
                                           m_currentUser->shouldPreserveConflictedHomeDirectory());
    }
    m_preserveHomeCheckBox->setEnabled(m_keepUserState == 0);
    m_renameBox->setVisible(m_allowRename);
    m_renameBox->setEnabled(m_keepUserState == 1);
    if (m_currentUser) {
        m_longNameField->setText(qtext(m_currentUser->longNameForImport()));
        m_shortNameField->setText(qtext(m_currentUser->shortNameForImport()));
    }
    m_window->fitToContent();
}

void PVConflictResolutionViewController::setProblem(std::optional<std::string> problem) {
    // An empty message counts as none, so the presence of m_problem alone can tell whether
    // Continue is held up.
    if (problem && problem->empty())
        problem.reset();
    m_problem = std::move(problem);
    m_problemField->setText(qtext(m_problem.value_or("")));
    m_problemField->setVisible(m_problem.has_value());
    // The sheet grows with the message, or the fields above it are squeezed.
    m_window->fitToContent();
}

void PVConflictResolutionViewController::changedResolution(bool keepBoth) {
    m_keepUserState = keepBoth ? 1 : 0;
    if (!m_currentUser)
        return;
    m_currentUser->setShouldOverwriteConflictedShortName(!keepBoth);
    if (!keepBoth) {
        // Replacing drops any new names. This comes before refresh, so the fields show the reset
        // names, also on a return to keeping both.
        m_currentUser->resetNamesForImport();
        setProblem(std::nullopt);
    }
    refresh();
}

// Validates one rename field and stores its name; false means that a problem is on show and the
// field should keep the focus.
bool PVConflictResolutionViewController::textShouldEndEditing(QLineEdit* field) {
    if (!m_currentUser)
        return true;
    const std::string value = field->text().toStdString();
    if (field == m_longNameField) {
        // Trimming is for this test only: a name of spaces is refused, while " Ann " is stored
        // with its spaces.
        if (text::trimmed(value).empty()) {
            setProblem(localized("CONFLICT_INVALID_LONGNAME"));
            return false;
        }
        if (value != m_currentUser->longNameForImport())
            m_currentUser->setLongNameForImport(value);
    } else if (field == m_shortNameField) {
        // A specific description goes first; the general message serves a name that is invalid
        // without one.
        if (const auto description = accountName::errorDescription(value)) {
            setProblem(description);
            return false;
        }
        if (!accountName::isValid(value)) {
            setProblem(localized("CONFLICT_INVALID_SHORTNAME"));
            return false;
        }
        if (value != m_currentUser->shortNameForImport())
            m_currentUser->setShortNameForImport(value);
    }
    // Also clears the message that a conflict still exists. Otherwise it would stop the next
    // Continue even after a new name had solved it.
    setProblem(std::nullopt);
    return true;
}

void PVConflictResolutionViewController::pressedContinue() {
    // Ends the editing of a rename field, which validates it and stores the name; the
    // tree's conflict update that a new name starts is queued before the decision below.
    QLineEdit* refused = nullptr;
    if (m_renameBox->isVisible() && m_keepUserState == 1) {
        for (QLineEdit* field : {m_longNameField, m_shortNameField}) {
            // Stops at the first refusal, as a valid second field would clear the message of the
            // first.
            if (!textShouldEndEditing(field)) {
                refused = field;
                break;
            }
        }
    }
    // A refused field keeps the focus, as its validation asks.
    (refused ? static_cast<QWidget*>(refused) : m_continueButton)->setFocus();
    Queue::main().async([this, alive = QPointer<QWidget>(m_window.data())] {
        // The controller deletes the window in its destructor, so the window is tested before any
        // member is touched. A Cancel in between leaves no current user.
        if (!alive || !m_currentUser)
            return;
        const std::uint64_t state = m_currentUser->userConflictState();
        const bool replaces =
            m_currentUser->shouldOverwriteConflictedShortName() && m_allowConflictedOverwrite;
        // Moves on when no conflict is left or when the account is to be replaced. Keeping both
        // with a nonzero state stays on this user.
        if (!m_problem && (state == 0 || replaces)) {
            PVLogging::info("ConflictDebug: Moving to next user");
            nextUser();
        } else {
            PVLogging::info("ConflictDebug: Not moving on, conflict still exists. ({}, {})",
                            m_problem.value_or("(null)"), state);
            // A message from the validation is more exact and is left in place.
            if (!m_problem)
                setProblem(localized("CONFLICT_STILL_EXISTS"));
        }
    });
}

// Restores first, because dismissWindow clears the users and their saved state. The completion is
// called last, directly and not queued, when the sheet is already down.
void PVConflictResolutionViewController::pressedCancel() {
    restoreUserState();
    auto completion = std::exchange(m_completionHandler, {});
    dismissWindow();
    if (completion)
        completion(true);
}

// Hides the sheet and forgets the users of this showing. The completion handler is left alone, so
// both callers must take it out themselves.
void PVConflictResolutionViewController::dismissWindow() {
    m_window->end();
    m_currentUser.reset();
    m_texts = {};
    m_remainingUsers.clear();
    m_sheetWindow.clear();
    m_initialUsers.clear();
    m_restoreState.clear();
}

} // namespace portavo
