/*
 * Lists users on the disk-encryption sheet, one row each, and sends a click on a row's button back
 * to the sheet. reloadWithUsers rebuilds the rows from the list it is given. A row shows the
 * user's state at that moment, so a password accepted later appears only after another reload.
 */
#include "assistant/customize/encryption/PVFDETableDelegate.h"

#include "assistant/customize/PVAccountRow.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/encryption/PVFDEManagementViewController.h"
#include "service/client/PVUser_Client.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace portavo {

PVFDETableDelegate::PVFDETableDelegate(PVFDEManagementViewController& sheet)
    : m_fdeManagementViewController(sheet), m_table(new QScrollArea) {
    m_rows = makeAccountTable(*m_table, localized("FDE_USER_TABLE_NAME"));
    m_table->setMinimumHeight(120);
}

std::string PVFDETableDelegate::passwordButtonLabel() const {
    return m_fdeManagementViewController.passwordButtonLabel();
}

void PVFDETableDelegate::reloadWithUsers(const std::vector<std::shared_ptr<PVUser>>& users) {
    clearAccountRows(*m_rows);
    int index = 0;
    for (const auto& user : users) {
        // Only a PVUser_Client is listed by its display name here; any other user falls back to
        // name(). The entries must not be null.
        const auto* mirror = dynamic_cast<const PVUser_Client*>(user.get());
        const std::string name = mirror ? mirror->displayName() : user->name();
        // A password that is set but empty counts as missing, so the row still says that one is
        // needed.
        const bool hasPassword = user->clearPassword() && !user->clearPassword()->empty();

        auto* button = new QPushButton(qtext(passwordButtonLabel()));
        button->setAccessibleName(
            qtext(localized("FDE_COLLECT_EXISTING_USER_PASSWORD_BUTTON_ACCESSIBLE_NAME", name)));
        QFrame* row = accountRow(
            name, localized(hasPassword ? "FDE_ROW_PASSWORD_ACCEPTED" : "FDE_ROW_PASSWORD_NEEDED"),
            button);
        // The row is the connection's context, so the handler goes when the row is destroyed.
        // Until then its copy of the shared pointer keeps the user alive.
        QObject::connect(button, &QPushButton::clicked, row,
                         [this, user] { pressedPasswordButton(user); });
        m_rows->insertWidget(index++, row);
    }
}

void PVFDETableDelegate::pressedPasswordButton(const std::shared_ptr<PVUser>& user) {
    m_fdeManagementViewController.pressedPasswordButton(user);
}

} // namespace portavo
