#include "assistant/customize/encryption/PVFDEManagementViewController.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/customize/encryption/PVFDETableDelegate.h"
#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "service/client/PVDralUser_Client.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "utils/PVLogging.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace portavo {
namespace {

std::string displayNameOf(const PVUser& user) {
    const auto* mirror = dynamic_cast<const PVUser_Client*>(&user);
    return mirror ? mirror->displayName() : user.name();
}

} // namespace

PVFDEManagementViewController::PVFDEManagementViewController()
    : m_window(new PVSheetWindow), m_table(std::make_unique<PVFDETableDelegate>(*this)) {
    m_window->setAccessibleName(qtext(localized("FDE_SHEET_TITLE")));
    m_window->titleLabel()->setText(qtext(localized("FDE_SHEET_TITLE")));
    m_window->content()->addWidget(m_table->tableView());

    m_diskPasswordBox = new QWidget;
    auto* row = new QHBoxLayout(m_diskPasswordBox);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(qtext(localized("FDE_DISK_PASSWORD_LABEL")));
    m_diskPasswordField = new QLineEdit;
    m_diskPasswordField->setEchoMode(QLineEdit::Password);
    m_diskPasswordField->setAccessibleName(qtext(localized("FDE_DISK_PASSWORD_LABEL")));
    label->setBuddy(m_diskPasswordField);
    m_authorizeButton = new QPushButton(qtext(localized("FDE_AUTHORIZE_BUTTON")));
    m_authorizeButton->setAccessibleName(m_authorizeButton->text());
    row->addWidget(label);
    row->addWidget(m_diskPasswordField, 1);
    row->addWidget(m_authorizeButton);
    m_window->content()->addWidget(m_diskPasswordBox);
    QObject::connect(m_authorizeButton, &QPushButton::clicked, m_window.data(),
                     [this] { pressedAuthorizeDiskPassword(); });
    QObject::connect(m_diskPasswordField, &QLineEdit::returnPressed, m_window.data(),
                     [this] { pressedAuthorizeDiskPassword(); });

    m_cancelButton = m_window->addButton(localized("BUTTON_CANCEL"), [this] { pressedCancel(); });
    m_continueButton =
        m_window->addButton(localized("BUTTON_CONTINUE"), [this] { pressedContinue(); }, true);
    m_window->setEscapeAction([this] { pressedCancel(); });
}

PVFDEManagementViewController::~PVFDEManagementViewController() {
    delete m_window.data();
}

QWidget* PVFDEManagementViewController::userTable() const {
    return m_table->tableView();
}

bool PVFDEManagementViewController::isShown() const {
    return m_window->isVisible();
}

std::string PVFDEManagementViewController::instructionText() const {
    return localized(tokenOnlyMode ? "TOKEN_COLLECT_EXISTING_USER_PASSWORDS"
                                   : "FDE_COLLECT_EXISTING_USER_PASSWORDS");
}

std::string PVFDEManagementViewController::passwordButtonLabel() const {
    return localized("FDE_COLLECT_EXISTING_USER_PASSWORD_BUTTON");
}

std::string PVFDEManagementViewController::fdePassword() const {
    return m_diskPasswordField->text().toStdString();
}

void PVFDEManagementViewController::showForIncomingUsers(
    std::vector<std::shared_ptr<PVUser_Client>> incomingUsers, QWidget* overWindow,
    std::function<void()> completionHandler) {
    m_incomingUsers = std::move(incomingUsers);
    m_completionHandler = std::move(completionHandler);

    const auto thisComputer = PVSystem_Client::currentSystem();
    m_userList.clear();
    if (thisComputer) {
        if (tokenOnlyMode) {
            m_userList = thisComputer->filteredSecureTokenAdminUsers().value_or(PVSystem::Users{});
        } else {
            const auto migratable = PVSystem::migratableUsersFilter();
            const auto signedUsers = PVSystem::fdeSignedUsersFilter();
            m_userList = thisComputer->filteredUsers(
                [&](const PVUser& user) { return migratable(user) && signedUsers(user); });
        }
    }
    if (m_userList.empty()) {
        PVLogging::info(
            "Found no AdminsWithST or FDESignedMigratableUsers, falling to Disk User case.");
        m_diskPasswordOnly = true;
    }
    m_table->tableView()->setVisible(!m_diskPasswordOnly);
    m_diskPasswordBox->setVisible(m_diskPasswordOnly);
    m_table->reloadWithUsers(m_userList);
    // Without a user to list, the sheet explains the disk's password instead.
    m_window->explanationLabel()->setText(
        qtext(m_diskPasswordOnly ? localized("FDE_COLLECT_DISK_PASSWORD") : instructionText()));
    setContinueEnabled(std::ranges::any_of(m_userList, [](const auto& user) {
        const auto password = user->clearPassword();
        return password && !password->empty();
    }));

    m_sheetWindow = overWindow;
    m_window->showOver(overWindow);
    if (m_diskPasswordOnly)
        m_diskPasswordField->setFocus();
}

void PVFDEManagementViewController::setContinueEnabled(bool enabled) {
    m_continueEnabled = enabled;
    m_continueButton->setEnabled(enabled);
}

void PVFDEManagementViewController::pressedPasswordButton(const std::shared_ptr<PVUser>& user) {
    askPassword(user, false);
}

void PVFDEManagementViewController::askPassword(const std::shared_ptr<PVUser>& user,
                                                bool afterRejection) {
    const std::string name = displayNameOf(*user);
    std::string prompt = localized("FDE_COLLECT_PASSWORD_PROMPT", name);
    if (afterRejection)
        prompt = localized("FDE_COLLECT_PASSWORD_INCORRECT", prompt);
    PVPasswordPrompt::ask(
        m_window.data(), prompt,
        [this, user, name,
         alive = QPointer<QWidget>(m_window.data())](std::optional<std::string> password) {
            if (!alive || !password)
                return;
            const auto* dral = dynamic_cast<const PVDralUser_Client*>(user.get());
            if (dral && dral->validatePassword(*password)) {
                PVLogging::info("Password validation for AdminWithST: {} - Success", name);
                if (auto* mirror = dynamic_cast<PVUser_Client*>(user.get()))
                    mirror->setClearPassword(password);
                setContinueEnabled(true);
                m_table->reloadWithUsers(m_userList);
                return;
            }
            PVLogging::error("Password validation for AdminWithST: {} - Failure", name);
            askPassword(user, true);
        });
}

void PVFDEManagementViewController::pressedAuthorizeDiskPassword() {
    // Ends the editing of the field.
    m_authorizeButton->setFocus();
    const auto volume =
        std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(PVSystem_Client::currentSystem());
    if (volume && volume->validateFDEPassword(fdePassword()))
        pressedContinue();
}

void PVFDEManagementViewController::pressedContinue() {
    m_continueButton->setFocus();
    auto completion = std::exchange(m_completionHandler, {});
    dismissWindow();
    if (completion)
        completion();
}

void PVFDEManagementViewController::pressedCancel() {
    dismissWindow();
    m_completionHandler = {};
}

void PVFDEManagementViewController::dismissWindow() {
    m_window->end();
    m_sheetWindow.clear();
    m_userList.clear();
}

} // namespace portavo
