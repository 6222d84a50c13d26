/*
 * Builds a scrolling list of accounts, administrators or standard users as m_kind says.
 * reloadWithUsers throws away the old rows and has makeRow build one for each user, with a status
 * line and a single button. A click passes through the pressed methods to the
 * PVPasswordCollection, which does the work. A row reads its user once, when it is built, so a
 * password set later shows after the next reloadWithUsers.
 */
#include "assistant/customize/PVMigrationCustomizePasswordCollectTableDelegate.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVPasswordCollection.h"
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
    m_table->setWidgetResizable(true);
    m_table->setFrameShape(QFrame::StyledPanel);
    m_table->setAccessibleName(
        qtext(localized(kind == Kind::Administrators ? "PASSWORDCOLLECT_ADMIN_TABLE_NAME"
                                                     : "PASSWORDCOLLECT_STANDARD_TABLE_NAME")));
    auto* inside = new QWidget;
    inside->setBackgroundRole(QPalette::Base);
    inside->setAutoFillBackground(true);
    m_rows = new QVBoxLayout(inside);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch stays the last item for good. It takes the spare height, so that a few rows sit
    // together at the top.
    m_rows->addStretch();
    // QScrollArea wants the widget's layout in place before this call, and it owns the widget from
    // here on.
    m_table->setWidget(inside);
}

std::string
PVMigrationCustomizePasswordCollectTableDelegate::viewIdenfierForTableView(int /*row*/) {
    return "StandardCell";
}

void PVMigrationCustomizePasswordCollectTableDelegate::reloadWithUsers(
    std::vector<std::shared_ptr<PVUser_Client>> users) {
    // Stops at one item, the stretch. takeAt gives up the layout item but leaves its widget alive,
    // so both are deleted; the row takes its labels and button with it.
    while (m_rows->count() > 1) {
        QLayoutItem* item = m_rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    int index = 0;
    // Rows go in ahead of the stretch in the order given: three users take places 0 to 2 and the
    // stretch moves to 3.
    for (const auto& user : users)
        m_rows->insertWidget(index++, makeRow(user));
}

QWidget* PVMigrationCustomizePasswordCollectTableDelegate::makeRow(
    const std::shared_ptr<PVUser_Client>& user) {
    auto* row = new QFrame;
    row->setObjectName(qtext(viewIdenfierForTableView(0)));
    row->setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);

    auto* icon = new QLabel;
    icon->setPixmap(assistantPixmap("account", 28, row->devicePixelRatioF()));
    icon->setFixedSize(28, 28);
    layout->addWidget(icon);

    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    auto* name = plainLabel(user->displayName());
    names->addWidget(name);
    // A missing password and an empty one both count as none, the same test that
    // updateAcceptActionAvailable makes before it allows Continue.
    const bool hasPassword = user->clearPassword().has_value() && !user->clearPassword()->empty();
    std::string status;
    if (m_kind == Kind::Administrators)
        status = localized(hasPassword ? "PASSWORDCOLLECT_ROW_HAS_PASSWORD"
                                       : "PASSWORDCOLLECT_ROW_NEEDS_PASSWORD");
    else
        status = localized("PASSWORDCOLLECT_ROW_STANDARD");
    auto* statusLabel = plainLabel(status);
    QPalette palette = statusLabel->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    statusLabel->setPalette(palette);
    names->addWidget(statusLabel);
    // The names take all the spare width, which keeps the buttons at the row's far end.
    layout->addLayout(names, 1);

    const std::string display = user->displayName();
    if (m_kind == Kind::Administrators) {
        auto* button =
            new QPushButton(qtext(localized(hasPassword ? "PASSWORDCOLLECT_CHANGE_PASSWORD_BUTTON"
                                                        : "PASSWORDCOLLECT_PASSWORD_BUTTON")));
        button->setAccessibleName(
            qtext(localized("PASSWORDCOLLECT_PASSWORD_BUTTON_ACCESSIBLE_NAME", display)));
        // With the row as context, the connection ends when reloadWithUsers deletes the row. The
        // handler shares ownership of the user but holds this as a plain pointer, so the delegate
        // must outlive its rows.
        QObject::connect(button, &QPushButton::clicked, row,
                         [this, user] { pressedPasswordButton(user); });
        layout->addWidget(button);
    } else {
        auto* button = new QPushButton(qtext(localized("PASSWORDCOLLECT_PROMOTE_BUTTON")));
        button->setAccessibleName(
            qtext(localized("PASSWORDCOLLECT_PROMOTE_BUTTON_ACCESSIBLE_NAME", display)));
        QObject::connect(button, &QPushButton::clicked, row,
                         [this, user] { pressedPromoteToAdminButton(user); });
        layout->addWidget(button);
    }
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
