#pragma once

#include "assistant/customize/PVSheetWindow.h"
#include "assistant/progress/PVConnectionDisplayable.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace portavo {

class PVProgressConnectionsSheetCell;

/// The connection details sheet: every link that stands between this computer and a network
/// source, the one in use first, under a line that says whether a faster one could be had. Made
/// once by the progress view and shown over it as often as the person asks. Main queue.
class PVProgressConnectionsSheetViewController {
public:
    using Rows = std::vector<std::shared_ptr<PVConnectionDisplayable>>;

    /// An empty list leaves the sheet without rows.
    explicit PVProgressConnectionsSheetViewController(Rows rows);
    ~PVProgressConnectionsSheetViewController();
    PVProgressConnectionsSheetViewController(const PVProgressConnectionsSheetViewController&) =
        delete;
    PVProgressConnectionsSheetViewController&
    operator=(const PVProgressConnectionsSheetViewController&) = delete;

    std::string recommendation() const { return m_recommendation; }
    void setRecommendation(std::string recommendation);
    const Rows& dataStore() const { return m_dataStore; }

    /// An empty list keeps the rows shown.
    void updateConnectionDisplayModels(Rows rows);
    /// Shows the sheet over `window`.
    void presentOver(QWidget* window);
    void closeSheetIfIsVisible();
    /// Without a sender the sheet was closed for the person, not by them.
    void donePressed(const QObject* sender);
    bool isShown() const;

    /// The rows as the log shows them, one line each.
    static std::string rowsDescription(const Rows& rows);

    PVSheetWindow* window() const { return m_window.data(); }
    QWidget* tableView() const { return m_tableView; }
    /// In the order of the rows; there may be more cells than rows, the rest hidden.
    const std::vector<PVProgressConnectionsSheetCell*>& cells() const { return m_cells; }
    QPushButton* doneButton() const { return m_doneButton; }
    QFrame* borderView() const { return m_borderView; }
    QScrollArea* scrollView() const { return m_scrollView; }
    QLabel* recommendationLabel() const;

private:
    void reloadData();
    void fitListHeight();
    /// The list scrolls only when its rows do not fit.
    void updateScrollViewElastricity();

    std::string m_recommendation;
    Rows m_dataStore;
    /// Owned here, and by the window it is shown over while it is shown.
    QPointer<PVSheetWindow> m_window;
    QWidget* m_tableView;
    std::vector<PVProgressConnectionsSheetCell*> m_cells;
    QPushButton* m_doneButton;
    QFrame* m_borderView;
    QScrollArea* m_scrollView;
};

} // namespace portavo
