/*
 * Builds one row out of labels and fills it from a PVConnectionDisplayable. The constructor lays
 * out the widgets once; setRow may then run many times on the same cell, so it sets or clears what
 * an earlier row left behind. Whether the subtitle label is visible decides where the title sits,
 * and m_titleCenterY records that choice for callers.
 */
#include "assistant/progress/PVProgressConnectionsSheetCell.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/progress/PVConnectionDisplayable.h"
#include "platform/base/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace portavo {
namespace {

constexpr int iconSize = 24;
constexpr int arrowSize = 14;
/// The source's side of the title keeps to one line up to this width, and wraps beyond it.
constexpr int titleLineWidth = 260;

// Made without a parent; the layout that takes the label gives it to the cell, which then deletes
// it.
QLabel* pictureLabel(int size) {
    auto* label = new QLabel;
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

/// A short label that keeps to one line beside the others.
QLabel* tightLabel() {
    auto* label = plainLabel("");
    label->setWordWrap(false);
    // Maximum makes the size hint the upper limit, so spare width goes to the stretch at the end
    // of the title line and not into this label.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return label;
}

} // namespace

PVProgressConnectionsSheetCell::PVProgressConnectionsSheetCell(QWidget* parent)
    : QWidget(parent),
      m_icon(pictureLabel(iconSize)),
      m_titleField(plainLabel("")),
      m_arrow(pictureLabel(arrowSize)),
      m_localField(tightLabel()),
      m_subtitleField(plainLabel("")),
      m_fastestView(pictureLabel(iconSize)) {
    setObjectName("StandardCell");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    // The source's name may be long: it wraps, and the rest of the line keeps its place.
    title->addWidget(m_titleField, 0);
    title->addWidget(m_arrow, 0, Qt::AlignVCenter);
    title->addWidget(m_localField, 0);
    title->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Equal stretches above and below centre whatever is visible, so hiding the subtitle is enough
    // to move the title to the middle.
    texts->addStretch();
    texts->addLayout(title);
    texts->addWidget(m_subtitleField);
    texts->addStretch();
    row->addLayout(texts, 1);
    row->addWidget(m_fastestView, 0, Qt::AlignVCenter);

    QPalette secondary = m_subtitleField->palette();
    // Quiet text borrows the placeholder colour of the palette as it is when the cell is built.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_subtitleField->setPalette(secondary);
    m_arrow->setAccessibleName(QStringLiteral("→"));
}

void PVProgressConnectionsSheetCell::setRow(const PVConnectionDisplayable& row) {
    // Must come first: an earlier row without a subtitle may have left that label hidden.
    defaultLayout();
    const qreal ratio = devicePixelRatioF();
    m_icon->setPixmap(assistantPixmap(row.connectionIcon().name, iconSize, ratio));
    const std::string source = row.sourceName();
    m_titleField->setText(qtext(source.empty() ? row.remoteType()
                                               : fmt::format("“{}” {}", source, row.remoteType())));
    // A wrapping label would otherwise accept a narrow width and break early. With text 180 wide
    // the minimum is 184 and it stays on one line; with text 400 wide the minimum is capped at 260
    // and it may wrap.
    const int textWidth = m_titleField->fontMetrics().horizontalAdvance(m_titleField->text()) + 4;
    m_titleField->setMinimumWidth(std::min(textWidth, titleLineWidth));
    m_arrow->setPixmap(assistantPixmap("link-arrow", arrowSize, ratio));
    m_localField->setText(qtext(localized("LOCAL_INTERFACE_DESCRIPTION", row.localType())));
    const std::string subtitle = row.subTitleString();
    m_subtitleField->setText(qtext(subtitle));
    if (subtitle.empty())
        titleOnlyLayout();
    // The null pixmap clears the mark of an earlier row, and the tooltip and accessible name are
    // emptied below in the same way.
    m_fastestView->setPixmap(row.fastest() ? assistantPixmap("fastest", iconSize, ratio)
                                           : QPixmap());
    m_fastestView->setVisible(row.fastest());
    m_fastestView->setToolTip(row.fastest() ? qtext(localized("CONN_DETS_SHEET_FASTEST")) : "");
    m_fastestView->setAccessibleName(m_fastestView->toolTip());

    // Screen readers get the whole row as one sentence: title, arrow, local interface, then the
    // subtitle and the fastest mark when there are any. It is built from the labels' text, so they
    // must be filled before this point.
    std::string spoken = fmt::format("{} → {}", m_titleField->text().toStdString(),
                                     m_localField->text().toStdString());
    if (!subtitle.empty())
        spoken += ", " + subtitle;
    if (row.fastest())
        spoken += ", " + localized("CONN_DETS_SHEET_FASTEST");
    setAccessibleName(qtext(spoken));
    m_titleField->setAccessibleName(m_titleField->text());
    m_localField->setAccessibleName(m_localField->text());
    m_subtitleField->setAccessibleName(m_subtitleField->text());
}

void PVProgressConnectionsSheetCell::titleOnlyLayout() {
    // Only the number that titleCenterYConstraint() returns; the movement on screen comes from
    // hiding the label.
    m_titleCenterY = titleOnlyCenterYConstant;
    m_subtitleField->hide();
}

void PVProgressConnectionsSheetCell::defaultLayout() {
    m_titleCenterY = titleWithSubtitleCenterYConstant;
    m_subtitleField->show();
}

} // namespace portavo
