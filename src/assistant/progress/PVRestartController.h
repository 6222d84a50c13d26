#pragma once

#include "assistant/PVPaneFactory.h"
#include "assistant/PVPaneProtocol.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/queues/Timer.h"

#include <memory>

class QLabel;

namespace portavo {

/// Pane 9: the restart that puts the staged items in place. It counts down 30 seconds from its
/// appearance and then restarts; Continue restarts at once. Main queue.
class PVRestartController final : public PVRestartPane,
                                  public std::enable_shared_from_this<PVRestartController> {
public:
    static constexpr Seconds countdown = 30s;
    static constexpr Seconds tick = 0.5s;

    explicit PVRestartController(PVPaneFactory::Parent parent);
    ~PVRestartController() override;

    QWidget* view() override { return m_view.get(); }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void exitingThisPane() override;
    void restartNow() override;

    const std::string& countdownText() const { return m_countdownText; }
    const std::string& postRestartText() const { return m_postRestartText; }
    bool isCountingDown() const { return m_restartTimer.isActive(); }

private:
    void restartConfirmationTimerDidFire(Clock::TimePoint deadline);
    void setCountdownText(std::string text);
    void stopCountdown();

    PVPaneFactory::Parent m_parentController;
    std::unique_ptr<QWidget> m_view;
    QLabel* m_countdownLabel;
    QLabel* m_postRestartLabel;
    std::string m_countdownText;
    std::string m_postRestartText;
    Timer m_restartTimer;
};

} // namespace portavo
