#include "assistant/PVCapturingVestigo.h"

#include "assistant/PVAssistantText.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "utils/PVLogging.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace portavo {
namespace {

/// Stays until the capture ends: the cancel goes on only then, so neither Escape nor the close
/// button may hand the window behind back to someone who has chosen to stop the run.
class CaptureSheet final : public QDialog {
protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

std::shared_ptr<PVCapturingVestigo> PVCapturingVestigo::create() {
    return std::shared_ptr<PVCapturingVestigo>(new PVCapturingVestigo);
}

PVCapturingVestigo::PVCapturingVestigo() : m_window(new CaptureSheet) {
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // Not localised: only internal builds show it.
    m_title = plainLabel("Capturing vestigo now");
    m_title->setAccessibleName(m_title->text());
    layout->addWidget(m_title);
    m_progressBar = new QProgressBar;
    m_progressBar->setRange(0, 0);
    m_progressBar->setAccessibleName(m_title->text());
    m_progressBar->setMinimumWidth(320);
    layout->addWidget(m_progressBar);
}

PVCapturingVestigo::~PVCapturingVestigo() {
    // Its base window may have taken it, and destroyed it already.
    delete m_window.data();
}

void PVCapturingVestigo::showSheetForBaseWindow(QWidget* window) {
    QPointer<QWidget> base(window);
    Queue::main().async(weakly(this, [this, base] {
        PVLogging::error("Showing the sheet that captures a vestigo");
        m_baseWindow = base;
        if (base && m_window) {
            m_window->setParent(base->window(), Qt::Sheet | Qt::Dialog);
            m_window->setWindowModality(Qt::WindowModal);
        }
        if (m_window)
            m_window->open();
    }));
}

void PVCapturingVestigo::dismissSheet() {
    Queue::main().async(weakly(this, [this] {
        PVLogging::error("Dismissing the sheet that captures a vestigo");
        if (m_window)
            m_window->hide();
    }));
}

void PVCapturingVestigo::updateProgressPercent(double percent) {
    Queue::main().async(weakly(this, [this, percent] {
        if (m_progressBar->maximum() == 0)
            m_progressBar->setRange(0, 100);
        m_progressBar->setValue(static_cast<int>(percent));
    }));
}

bool PVCapturingVestigo::isShown() const {
    return m_window && m_window->isVisible();
}

} // namespace portavo
