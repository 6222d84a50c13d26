/*
 * Fills one of the password tab's two tables, for administrators or for standard users, and passes
 * clicks on its buttons to the tab. The kind is fixed at construction and decides each row's
 * status text, button label and click handler. A row is not updated once it is built, so a changed
 * password shows only after the next reloadWithUsers.
 */
#include "assistant/customize/passwords/PVMigrationCustomizePasswordCollectTableDelegate.h"

#include "assistant/customize/PVAccountRow.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/passwords/PVPasswordCollection.h"
#include "service/client/PVUser_Client.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace portavo {

PVMigrationCustomizePasswordCollectTableDelegate::PVMigrationCustomizePasswordCollectTableDelegate(
    PVPasswordCollection& controller, Kind kind)
    : m_controller(controller), m_kind(kind), m_table(new QScrollArea) {
    // Sets the layout that reloadWithUsers fills. The scroll area is created without a parent and
    // the delegate never deletes it, so the widget it is placed in has to own it.
    m_rows = makeAccountTable(*m_table, localized(kind == Kind::Administrators
                                                      ? "PASSWORDCOLLECT_ADMIN_TABLE_NAME"
                                                      : "PASSWORDCOLLECT_STANDARD_TABLE_NAME"));
}

std::string
PVMigrationCustomizePasswordCollectTableDelegate::viewIdenfierForTableView(int /*row*/) {
    return "StandardCell";
}

void PVMigrationCustomizePasswordCollectTableDelegate::reloadWithUsers(
    const std::vector<std::shared_ptr<PVUser_Client>>& users) {
    clearAccountRows(*m_rows);
    int index = 0;
    // Counting from zero keeps the rows in list order, ahead of anything the layout still holds
    // after the clearing.
    for (const auto& user : users)
        m_rows->insertWidget(index++, makeRow(user));
}

QWidget* PVMigrationCustomizePasswordCollectTableDelegate::makeRow(
    const std::shared_ptr<PVUser_Client>& user) {
    const std::string display = user->displayName();
    const bool hasPassword = user->clearPassword().has_value() && !user->clearPassword()->empty();
    const bool isAdministrator = m_kind == Kind::Administrators;
    // The password matters only for administrators: with "" stored the row says that one is
    // needed, with "abc" that there is one. A standard user's row reads the same in both cases.
    const std::string status = !isAdministrator ? localized("PASSWORDCOLLECT_ROW_STANDARD")
                               : hasPassword    ? localized("PASSWORDCOLLECT_ROW_HAS_PASSWORD")
                                                : localized("PASSWORDCOLLECT_ROW_NEEDS_PASSWORD");
    auto* button =
        new QPushButton(qtext(localized(!isAdministrator ? "PASSWORDCOLLECT_PROMOTE_BUTTON"
                                        : hasPassword    ? "PASSWORDCOLLECT_CHANGE_PASSWORD_BUTTON"
                                                         : "PASSWORDCOLLECT_PASSWORD_BUTTON")));
    // The visible label repeats from row to row, so the accessible name carries the user's name to
    // tell the buttons apart.
    button->setAccessibleName(
        qtext(localized(isAdministrator ? "PASSWORDCOLLECT_PASSWORD_BUTTON_ACCESSIBLE_NAME"
                                        : "PASSWORDCOLLECT_PROMOTE_BUTTON_ACCESSIBLE_NAME",
                        display)));
    QFrame* row = accountRow(display, status, button);
    row->setObjectName(qtext(viewIdenfierForTableView(0)));
    // With the row as context the handler ends with the row, and its captured pointer keeps the
    // user alive until then.
    if (isAdministrator)
        QObject::connect(button, &QPushButton::clicked, row,
                         [this, user] { pressedPasswordButton(user); });
    else
        QObject::connect(button, &QPushButton::clicked, row,
                         [this, user] { pressedPromoteToAdminButton(user); });
    return row;
}

void PVMigrationCustomizePasswordCollectTableDelegate::pressedPasswordButton(
    const std::shared_ptr<PVUser_Client>& user) {
    m_controller.pressedPasswordButton(user);
}

void PVMigrationCustomizePasswordCollectTableDelegate::pressedPromoteToAdminButton(
    const std::shared_ptr<PVUser_Client>& user) {
    m_controller.pressedPromoteToAdminButton(user);
}

} // namespace portavo
