/*
 * Lets a worker block until a person has answered a password sheet on the main queue.
 * requestPassword() shares one Waiting with a Reply that the prompt's callback holds. The first
 * answer given wins, and the end of the last Reply counts as an answer.
 */
#include "assistant/PVPasswordPanel.h"

#include "assistant/customize/passwords/PVPasswordPrompt.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"

#include <QApplication>

#include <mutex>

namespace portavo {
namespace {

struct Waiting {
    void give(PVPasswordPanel::Answer given) {
        const std::scoped_lock locked(lock);
        // After a typed password, the closedUnanswered from ~Reply() finds the event set and
        // changes nothing.
        if (answered.isSet())
            return;
        answer = std::move(given);
        answered.set();
    }

    std::mutex lock;
    Event answered;
    PVPasswordPanel::Answer answer;
};

/// What the prompt answers with, and only it holds: should the prompt go without an answer, the
/// waiter still wakes.
class Reply {
public:
    explicit Reply(std::shared_ptr<Waiting> waiting) : m_waiting(std::move(waiting)) {}
    ~Reply() { m_waiting->give({PVPasswordPanel::closedUnanswered, {}}); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void give(PVPasswordPanel::Answer answer) const { m_waiting->give(std::move(answer)); }

private:
    std::shared_ptr<Waiting> m_waiting;
};

} // namespace

std::unique_ptr<PVPasswordPanel> PVPasswordPanel::create(std::function<QWidget*()> window) {
    if (!qApp)
        return nullptr;
    return std::unique_ptr<PVPasswordPanel>(new PVPasswordPanel(std::move(window)));
}

PVPasswordPanel::Answer PVPasswordPanel::requestPassword(const std::string& promptText) const {
    const auto waiting = std::make_shared<Waiting>();
    Queue::main().async([reply = std::make_shared<Reply>(waiting), window = m_window, promptText] {
        PVPasswordPrompt::ask(window ? window() : nullptr, promptText,
                              [reply](std::optional<std::string> password) {
                                  reply->give(password ? Answer{success, std::move(*password)}
                                                       : Answer{userCanceled, {}});
                              });
    });
    // On the main queue this would wait for a block that cannot run until the wait is over.
    waiting->answered.wait();
    // give() sets the event while it still holds the lock, so taking the lock waits until it is
    // done.
    const std::scoped_lock locked(waiting->lock);
    return std::exchange(waiting->answer, {});
}

} // namespace portavo
