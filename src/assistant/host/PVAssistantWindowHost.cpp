#include "assistant/host/PVAssistantWindowHost.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/Format.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/processes/Process.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {
namespace {

/// Return and Enter press the default button when the control that has the focus leaves them: a
/// choice, the grid of sources, a list. A button that has the focus is pressed itself, as in a
/// dialog. While the button is no default, they press nothing.
class ReturnPressesDefault final : public QObject {
public:
    ReturnPressesDefault(QWidget* window, QPushButton* defaultButton)
        : QObject(window), m_defaultButton(defaultButton) {
        // It is pressed here alone, only while it is the default.
        m_defaultButton->setAutoDefault(false);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (!isReturn || modifiers != Qt::NoModifier || !m_defaultButton ||
            !m_defaultButton->isDefault())
            return QObject::eventFilter(watched, event);
        auto* focused = qobject_cast<QPushButton*>(static_cast<QWidget*>(watched)->focusWidget());
        QPushButton* pressed = focused ? focused : m_defaultButton.data();
        if (!pressed || !pressed->isVisible() || !pressed->isEnabled())
            return QObject::eventFilter(watched, event);
        pressed->click();
        return true;
    }

private:
    QPointer<QPushButton> m_defaultButton;
};

} // namespace

std::optional<SystemRoot> PVAssistantWindowHost::openRoot(std::string_view program,
                                                          const HostPath& root) {
    if (effectiveUserId() != 0) {
        fmt::print(stderr, "{}: run it as root, as the migration services require\n", program);
        return std::nullopt;
    }
    auto opened = SystemRoot::open(root);
    if (!opened) {
        fmt::print(stderr, "{}: {}\n", program, opened.error().message());
        return std::nullopt;
    }
    return std::move(*opened);
}

int PVAssistantWindowHost::exec(QApplication& application, const std::function<void()>& starting) {
    MainQueue::setWakeHandler(
        [] { QMetaObject::invokeMethod(qApp, [] { MainQueue::drain(); }, Qt::QueuedConnection); });
    starting();
    const int status = application.exec();
    MainQueue::setWakeHandler({});
    return status;
}

PVAssistantWindowHost::~PVAssistantWindowHost() {
    // Pages go before the panes that lent them their content.
    delete m_page.data();
    delete m_ownPage.data();
    delete m_window.data();
}

void PVAssistantWindowHost::build(QWidget* window, std::string_view title) {
    m_window = window;
    m_window->setWindowTitle(qtext(title));
    m_window->setWindowIcon(assistantIcon("portavo"));
    m_window->setAccessibleName(m_window->windowTitle());
    m_window->setMinimumSize(720, 540);

    auto* frame = new QVBoxLayout(m_window);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    m_pageArea = new QVBoxLayout;
    m_pageArea->setContentsMargins(0, 0, 0, 0);
    frame->addLayout(m_pageArea, 1);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    frame->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 12, 16, 12);
    buttons->setSpacing(12);
    m_alternate = new QPushButton;
    m_previous = new QPushButton;
    m_next = new QPushButton;
    m_next->setDefault(true);
    m_alternate->hide();
    buttons->addWidget(m_alternate);
    buttons->addStretch();
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    frame->addLayout(buttons);

    QObject::connect(m_previous, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool /*checked*/) { pressedPrevious(); }));
    QObject::connect(m_next, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool /*checked*/) { pressedNext(); }));
    QObject::connect(m_alternate, &QPushButton::clicked, m_window,
                     weakly(this, [this](bool /*checked*/) { pressedAlternate(); }));
    m_window->setTabOrder(m_alternate, m_previous);
    m_window->setTabOrder(m_previous, m_next);
    new ReturnPressesDefault(m_window, m_next);
}

void PVAssistantWindowHost::setController(std::shared_ptr<PVWelcomeController> controller) {
    m_controller = std::move(controller);
}

void PVAssistantWindowHost::showOwnPage(PVTemplateView* page) {
    delete m_ownPage.data();
    m_ownPage = page;
    m_pageArea->addWidget(page);
    page->show();
}

void PVAssistantWindowHost::run(const Action& action) {
    if (Action copy = action)
        copy();
}

// The page

void PVAssistantWindowHost::secondPartyHasNewTemplate() {
    // The notice may come from inside the controller's making, before this host knows it.
    if (m_pageQueued)
        return;
    m_pageQueued = true;
    Queue::main().async(weakly(this, [this] {
        m_pageQueued = false;
        showPage();
    }));
}

void PVAssistantWindowHost::showPage() {
    if (!m_controller || !showsPages())
        return;
    m_controller->paneViewWillDisappear(m_shownPane);
    // Reading the page sets the buttons. The old page is given up first, and the controller
    // destroys it; the pane's view that it held survives it.
    if (m_page) {
        m_pageArea->removeWidget(m_page);
        m_page->hide();
    }
    PVTemplateView* page = m_controller->templateView();
    if (!page)
        return;
    delete m_ownPage.data();
    m_page = page;
    m_pageArea->addWidget(page);
    page->show();
    m_shownPane = m_controller->currentPaneID();
    // While a run goes Continue cancels it, and no stray key may do that: it is no default button
    // then, Return presses nothing, and the keyboard is not left on it.
    const bool cancelsTheRun = m_shownPane == PVPaneIdentifier::Progress;
    m_next->setDefault(!cancelsTheRun);
    m_controller->currentViewWillAppear();
    m_controller->currentViewDidAppear();
    if (cancelsTheRun) {
        // The keyboard may still be on it from the page before, pressed there.
        if (m_window->focusWidget() == m_next)
            page->setFocus();
    } else if (m_next->isEnabled()) {
        m_next->setFocus();
    }
}

// The buttons

void PVAssistantWindowHost::setAssistantPreviousButtonTitle(const std::string& title) {
    m_previous->setText(qtext(title));
    m_previous->setAccessibleName(qtext(title));
}

void PVAssistantWindowHost::setAssistantPreviousButtonEnabled(bool enabled) {
    m_previous->setEnabled(enabled);
}

void PVAssistantWindowHost::setAssistantPreviousButtonAction(Action action) {
    m_previousAction = std::move(action);
}

void PVAssistantWindowHost::setAssistantNextButtonTitle(const std::string& title) {
    m_next->setText(qtext(title));
    m_next->setAccessibleName(qtext(title));
}

void PVAssistantWindowHost::setAssistantNextButtonEnabled(bool enabled) {
    m_next->setEnabled(enabled);
}

void PVAssistantWindowHost::setAssistantNextButtonAction(Action action) {
    m_nextAction = std::move(action);
}

void PVAssistantWindowHost::setAssistantAlternateButtonTitle(const std::string& title) {
    m_alternate->setText(qtext(title));
    m_alternate->setAccessibleName(qtext(title));
}

void PVAssistantWindowHost::setAssistantAlternateButtonHidden(bool hidden) {
    m_alternate->setHidden(hidden);
}

void PVAssistantWindowHost::setAssistantAlternateButtonAction(Action action) {
    m_alternateAction = std::move(action);
}

} // namespace portavo
