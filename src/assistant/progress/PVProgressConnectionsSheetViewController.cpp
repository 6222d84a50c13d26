/*
 * Shows a list of connections in a sheet window, with a scrolling column of reused cells inside a
 * border. New rows go into m_dataStore, reloadData matches the cells to them, and fitListHeight
 * sizes the list. Real widths exist only once the window is visible, so presentOver measures again
 * after showing it. The Done button, the Escape key and a forced close all end in donePressed.
 */
#include "assistant/progress/PVProgressConnectionsSheetViewController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"
#include "assistant/progress/PVProgressConnectionsSheetCell.h"
#include "platform/base/queues/Queue.h"
#include "utils/PVLogging.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace portavo {
namespace {

/// So many rows show at once; more scroll.
constexpr std::size_t visibleRows = 4;
/// The sheet's own margin on either side of its content.
constexpr int sheetMargin = 24;

// Logs the complaint and returns false on any other queue; callers then return without touching a
// widget.
bool onMainQueue(std::string_view complaint) {
    if (Queue::main().isCurrent())
        return true;
    PVLogging::error("{}", complaint);
    return false;
}

} // namespace

PVProgressConnectionsSheetViewController::PVProgressConnectionsSheetViewController(Rows rows)
    : m_window(new PVSheetWindow),
      m_tableView(new QWidget),
      m_borderView(new QFrame),
      m_scrollView(new QScrollArea) {
    m_window->setObjectName("PVProgressConnectionsSheetViewController");
    m_window->setAccessibleName(qtext(localized("CONN_DETS_SHEET_TITLE")));
    m_window->titleLabel()->setText(qtext(localized("CONN_DETS_SHEET_TITLE")));

    // A thin border round the list, in the colour of quiet text.
    m_borderView->setObjectName("borderView");
    m_borderView->setFrameShape(QFrame::StyledPanel);
    auto* border = new QVBoxLayout(m_borderView);
    border->setContentsMargins(1, 1, 1, 1);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    // Lets the table follow the viewport's width, which the wrapping titles need; with the
    // horizontal bar off, nothing scrolls sideways.
    m_scrollView->setWidgetResizable(true);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setObjectName("tableView");
    m_tableView->setAccessibleName(qtext(localized("CONN_DETS_SHEET_TITLE")));
    auto* table = new QVBoxLayout(m_tableView);
    table->setContentsMargins(0, 0, 0, 0);
    table->setSpacing(0);
    // The trailing stretch takes spare height, so the rows stay at the top. reloadData inserts its
    // cells before it.
    table->addStretch();
    m_scrollView->setWidget(m_tableView);
    border->addWidget(m_scrollView);
    m_window->content()->addWidget(m_borderView);
    m_window->setMinimumWidth(560);

    // The lambda reads m_doneButton when it is pressed, by which time the assignment is done.
    // Escape passes the same button, so both are logged as the user's own action.
    m_doneButton =
        m_window->addButton(localized("BUTTON_DONE"), [this] { donePressed(m_doneButton); }, true);
    m_window->setEscapeAction([this] { donePressed(m_doneButton); });

    if (!rows.empty()) {
        m_dataStore = std::move(rows);
        PVLogging::info("Progress Pane: Connection Details setup:\n{}",
                        rowsDescription(m_dataStore));
    }
    // Runs for an empty list too, because it also gives the list its first height.
    reloadData();
    updateScrollViewElastricity();
}

PVProgressConnectionsSheetViewController::~PVProgressConnectionsSheetViewController() {
    // The QPointer is null if a parent window has already deleted the sheet, and deleting null
    // does nothing.
    delete m_window.data();
}

QLabel* PVProgressConnectionsSheetViewController::recommendationLabel() const {
    return m_window->explanationLabel();
}

void PVProgressConnectionsSheetViewController::setRecommendation(std::string recommendation) {
    m_recommendation = std::move(recommendation);
    QLabel* label = recommendationLabel();
    label->setText(qtext(m_recommendation));
    label->setAccessibleName(label->text());
    // On a hidden sheet only the text is stored; the label's visibility and the window's size are
    // left alone.
    if (isShown()) {
        label->setVisible(!m_recommendation.empty());
        m_window->fitToContent();
    }
}

std::string PVProgressConnectionsSheetViewController::rowsDescription(const Rows& rows) {
    std::string text;
    // A row in use with a raw speed of 12.5 gives its title, a bar, 12.500000 and "(Current
    // active)", parted by tabs.
    for (const auto& row : rows)
        text += fmt::format("{}\t|\t{:f}\t{}\n", row->titleString(), row->speedRaw(),
                            row->fastest() ? "(Current active)" : "(Aux)");
    return text;
}

void PVProgressConnectionsSheetViewController::reloadData() {
    auto* table = static_cast<QVBoxLayout*>(m_tableView->layout());
    // Cells are reused, the way a table reuses its "StandardCell" views.
    auto& cells = m_cells;
    // The number of cells grows but never shrinks. After five rows and then three, cells 3 and 4
    // stay in the layout, hidden, ready for a longer list.
    while (cells.size() < m_dataStore.size()) {
        auto* cell = new PVProgressConnectionsSheetCell(m_tableView);
        // The index equals the number of cells so far, which puts the new one after them and
        // before the stretch.
        table->insertWidget(static_cast<int>(cells.size()), cell);
        cells.push_back(cell);
    }
    for (std::size_t index = 0; index < cells.size(); ++index) {
        if (index < m_dataStore.size()) {
            cells[index]->setRow(*m_dataStore[index]);
            cells[index]->setVisible(true);
        } else {
            cells[index]->setVisible(false);
        }
    }
    fitListHeight();
}

void PVProgressConnectionsSheetViewController::fitListHeight() {
    // Tall enough for the first rows at the width they get; more scroll.
    const int shownWidth = m_scrollView->viewport()->width();
    // Before the sheet is shown the viewport's width means nothing yet, so the width is estimated
    // from the window's minimum: 560 - 2 * 24 - 2 = 510.
    const int width = m_scrollView->isVisible() && shownWidth > 0
                          ? shownWidth
                          : m_window->minimumWidth() - 2 * sheetMargin - 2;
    int height = 0;
    for (std::size_t index = 0; index < m_dataStore.size() && index < visibleRows; ++index) {
        // heightForWidth returns -1 for a layout that has no height depending on width; the size
        // hint serves then.
        const int forWidth = m_cells[index]->heightForWidth(width);
        height += forWidth > 0 ? forWidth : m_cells[index]->sizeHint().height();
    }
    // Four rows of 50 give 202, and ten such rows give the same, since only the first four are
    // added up. No rows give 42.
    m_scrollView->setFixedHeight(std::max(height, 40) + 2);
}

void PVProgressConnectionsSheetViewController::updateScrollViewElastricity() {
    // A hidden view has no settled viewport height to compare with; presentOver calls this again
    // once the sheet is up.
    if (!m_scrollView->isVisible())
        return;
    const bool overflows = m_tableView->sizeHint().height() > m_scrollView->viewport()->height();
    m_scrollView->setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAsNeeded
                                                       : Qt::ScrollBarAlwaysOff);
}

void PVProgressConnectionsSheetViewController::updateConnectionDisplayModels(Rows rows) {
    if (!onMainQueue("Trying to update Connection Details sheet from non-main."))
        return;
    if (rows.empty()) {
        PVLogging::info("Progress Pane: Connection Details: ERROR nil list");
        updateScrollViewElastricity();
        return;
    }
    // After the move `rows` must not be read again, so the log line below uses m_dataStore.
    m_dataStore = std::move(rows);
    reloadData();
    PVLogging::info("Progress Pane: Connection Details updated:\n{}", rowsDescription(m_dataStore));
    if (isShown()) {
        fitListHeight();
        m_window->fitToContent();
    }
    updateScrollViewElastricity();
}

void PVProgressConnectionsSheetViewController::presentOver(QWidget* window) {
    // Showing comes first: fitListHeight uses the viewport's real width only when the scroll view
    // is visible, and the window can be fitted only after the list has its height.
    m_window->showOver(window);
    // Now that the rows have their width, they have their height.
    fitListHeight();
    m_window->fitToContent();
    updateScrollViewElastricity();
}

bool PVProgressConnectionsSheetViewController::isShown() const {
    // The null test covers a window that was deleted along with its parent.
    return m_window && m_window->isVisible();
}

void PVProgressConnectionsSheetViewController::closeSheetIfIsVisible() {
    if (!onMainQueue("Trying to close Connection Details sheet from non-main."))
        return;
    // The null sender marks a close that the person did not ask for. A hidden sheet is left alone,
    // so nothing is logged for it.
    if (isShown())
        donePressed(nullptr);
}

void PVProgressConnectionsSheetViewController::donePressed(const QObject* sender) {
    if (!onMainQueue("Trying to close Connection Details sheet from non-main."))
        return;
    // The sender only picks the log line; the sheet ends the same way in both cases.
    if (sender)
        PVLogging::info("Progress Pane: User dismissed 'Connection Details'");
    else
        PVLogging::info("Progress Pane: Force dismissed 'Connection Details'");
    m_window->end();
}

} // namespace portavo
