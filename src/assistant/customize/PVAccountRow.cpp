/*
 * Builds the framed account list and its rows from plain Qt widgets. makeAccountTable() ends the
 * row layout with a stretch that keeps the rows at the top. Rows must be inserted before it,
 * because clearAccountRows() spares whatever item comes last.
 */
#include "assistant/customize/PVAccountRow.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace portavo {

// The row is answered without a parent, so the caller owns it until a layout takes it. The button
// becomes the row's child and is deleted with it.
QFrame* accountRow(const std::string& name, const std::string& status, QPushButton* button) {
    auto* row = new QFrame;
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
    names->addWidget(plainLabel(name));
    auto* statusLabel = plainLabel(status);
    QPalette palette = statusLabel->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    statusLabel->setPalette(palette);
    names->addWidget(statusLabel);
    layout->addLayout(names, 1);
    layout->addWidget(button);
    return row;
}

QVBoxLayout* makeAccountTable(QScrollArea& table, const std::string& accessibleName) {
    table.setWidgetResizable(true);
    table.setFrameShape(QFrame::StyledPanel);
    // Its rows' buttons take the focus, and it scrolls to them: a focused list would show nothing.
    table.setFocusPolicy(Qt::NoFocus);
    table.setAccessibleName(qtext(accessibleName));
    auto* inside = new QWidget;
    inside->setBackgroundRole(QPalette::Base);
    inside->setAutoFillBackground(true);
    auto* rows = new QVBoxLayout(inside);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch();
    table.setWidget(inside);
    return rows;
}

void clearAccountRows(QVBoxLayout& rows) {
    // Three rows and the stretch count 4, so index 0 is taken three times. A layout item does not
    // own its widget, so both are deleted, the widget first because the item leads to it. The
    // widgets go at once, not in a later event.
    while (rows.count() > 1) {
        QLayoutItem* item = rows.takeAt(0);
        delete item->widget();
        delete item;
    }
}

} // namespace portavo
