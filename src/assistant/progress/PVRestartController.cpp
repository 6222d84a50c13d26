#include "assistant/progress/PVRestartController.h"

#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeController.h"
#include "platform/base/queues/Weakly.h"
#include "utils/PVLogging.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace portavo {

PVRestartController::PVRestartController(PVPaneFactory::Parent parent)
    : m_parentController(std::move(parent)), m_view(std::make_unique<QWidget>()) {
    m_view->setObjectName("PVRestartView");
    auto* layout = new QVBoxLayout(m_view.get());
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    m_postRestartLabel = plainLabel("");
    m_countdownLabel = plainLabel("");
    QFont bigger = m_countdownLabel->font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.15);
    bigger.setWeight(QFont::DemiBold);
    m_countdownLabel->setFont(bigger);
    // Centred under the page's title, as a notice rather than a form.
    m_postRestartLabel->setAlignment(Qt::AlignHCenter);
    m_countdownLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_postRestartLabel);
    layout->addWidget(m_countdownLabel);
    layout->addStretch();
}

PVRestartController::~PVRestartController() = default;

void PVRestartController::viewWillAppear() {
    const auto welcome = m_parentController.lock();
    if (!welcome)
        return;
    welcome->writeCookiesBeforeRestarting();
    m_postRestartText =
        localized(welcome->isOriginatingAppOndra() ? "MIGRATION_RESTART_SETUP_CONTINUES"
                                                   : "MIGRATION_RESTART_COMPLETE");
    m_postRestartLabel->setText(qtext(m_postRestartText));
    m_postRestartLabel->setAccessibleName(m_postRestartLabel->text());
}

void PVRestartController::viewDidAppear() {
    if (const auto welcome = m_parentController.lock())
        welcome->updateWindowIdentifierWithPaneID(paneID());
    const Clock::TimePoint deadline = Clock::now() + countdown;
    // The whole count shows from the start, not only from the first tick.
    setCountdownText(
        localized("RESTART_COUNTDOWN_MORE_THAN_ONE_SECOND",
                  QLocale().toString(static_cast<qlonglong>(countdown.count())).toStdString()));
    m_restartTimer = Timer::repeating(Queue::main(), tick, weakly(this, [this, deadline] {
                                          restartConfirmationTimerDidFire(deadline);
                                      }));
}

void PVRestartController::restartConfirmationTimerDidFire(Clock::TimePoint deadline) {
    const double remaining = (deadline - Clock::now()).count();
    if (remaining <= 0) {
        restartNow();
        return;
    }
    const auto whole = static_cast<qlonglong>(std::trunc(remaining));
    // The last half second counts as 0, which takes the plural.
    const char* key = remaining >= 2.0 ? "RESTART_COUNTDOWN_MORE_THAN_ONE_SECOND"
                      : whole == 1     ? "RESTART_COUNTDOWN_ONE_SECOND_OR_LESS"
                                       : "RESTART_COUNTDOWN_LESS_THAN_ONE_SECOND";
    setCountdownText(localized(key, QLocale().toString(whole).toStdString()));
}

void PVRestartController::restartNow() {
    stopCountdown();
    const auto welcome = m_parentController.lock();
    if (welcome)
        welcome->enableRightButton(false);
    setCountdownText(localized("RESTARTING_NOW"));
    if (welcome)
        welcome->prepAndRestart();
}

void PVRestartController::exitingThisPane() {
    stopCountdown();
}

void PVRestartController::stopCountdown() {
    m_restartTimer.cancel();
    m_restartTimer = {};
}

void PVRestartController::setCountdownText(std::string text) {
    m_countdownText = std::move(text);
    m_countdownLabel->setText(qtext(m_countdownText));
    m_countdownLabel->setAccessibleName(m_countdownLabel->text());
}

} // namespace portavo
