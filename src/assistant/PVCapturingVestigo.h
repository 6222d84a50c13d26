#pragma once

#include <QPointer>

#include <memory>

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

namespace portavo {

/// The sheet that shows while the host captures a diagnostic report before a cancel. Its
/// operations may be called on any thread; they hop to the main queue themselves.
class PVCapturingVestigo : public std::enable_shared_from_this<PVCapturingVestigo> {
public:
    static std::shared_ptr<PVCapturingVestigo> create();
    ~PVCapturingVestigo();

    void showSheetForBaseWindow(QWidget* window);
    void dismissSheet();
    /// The bar, indeterminate until the first report, turns determinate.
    void updateProgressPercent(double percent);

    // Main queue.
    QLabel* title() const { return m_title; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QWidget* baseWindow() const { return m_baseWindow; }
    bool isShown() const;

private:
    PVCapturingVestigo();

    QPointer<QDialog> m_window;
    QLabel* m_title;
    QProgressBar* m_progressBar;
    QPointer<QWidget> m_baseWindow;
};

} // namespace portavo
