#include "platform/base/queues/Queue.h"

#include "platform/base/Exception.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Scheduler.h"
#include "platform/base/queues/Semaphore.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace portavo {

class Queue::Implementation : public std::enable_shared_from_this<Implementation> {
public:
    explicit Implementation(std::string label) : label(std::move(label)) {}
    virtual ~Implementation() = default;

    virtual void async(Task task) = 0;
    virtual void sync(const std::function<void()>& function) = 0;
    virtual bool isCurrent() const { return std::ranges::count(entered, this) > 0; }

    const std::string label;

protected:
    /// Calls the function as a task of this queue.
    void perform(auto&& function) const {
        entered.push_back(this);
        const ScopeGuard leave([] { entered.pop_back(); });
        function();
    }

    /// The queues that this thread is on, outermost first.
    static inline thread_local std::vector<const Implementation*> entered;
};

namespace {

/// Tasks may block on each other, so the pool never makes one wait for a thread.
class ThreadPool {
public:
    static ThreadPool& shared() {
        static auto& pool = *new ThreadPool;
        return pool;
    }

    void submit(Task task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_tasks.size() > m_idleThreads)
            std::thread([this] { work(); }).detach();
        else
            m_submitted.notify_one();
    }

private:
    void work() {
        constexpr auto idleLifetime = 10s;
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idleThreads;
            const bool hasWork =
                m_submitted.wait_for(lock, idleLifetime, [&] { return !m_tasks.empty(); });
            --m_idleThreads;
            if (!hasWork)
                return;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            std::exchange(task, nullptr)();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_submitted;
    std::deque<Task> m_tasks;
    std::size_t m_idleThreads = 0;
};

class ConcurrentQueue final : public Queue::Implementation {
public:
    using Implementation::Implementation;

    void async(Task task) override {
        ThreadPool::shared().submit([this, alive = shared_from_this(),
                                     task = std::move(task)]() mutable { perform(task); });
    }

    void sync(const std::function<void()>& function) override { perform(function); }
};

/// Whoever holds the turn runs one task and passes it on. A synchronous caller runs its function
/// on its own thread, so an uncontended sync() costs no more than a lock.
class SerialQueue final : public Queue::Implementation {
public:
    using Implementation::Implementation;

    void async(Task task) override {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back({.task = std::move(task)});
        if (!std::exchange(m_isBusy, true))
            passTurn();
    }

    void sync(const std::function<void()>& function) override {
        if (isCurrent())
            throw Exception("Deadlock", "Synchronous call on the current queue \"" + label + '"');

        const auto alive = shared_from_this();
        awaitTurn();
        const ScopeGuard finish([this] {
            std::lock_guard lock(m_mutex);
            passTurn();
        });
        perform(function);
    }

private:
    struct Caller {
        std::condition_variable wake;
        bool hasTurn = false;
    };

    struct Waiting {
        Task task;
        Caller* caller = nullptr;
    };

    void awaitTurn() {
        std::unique_lock lock(m_mutex);
        if (!std::exchange(m_isBusy, true))
            return;
        Caller caller;
        m_waiting.push_back({.caller = &caller});
        caller.wake.wait(lock, [&] { return caller.hasTurn; });
    }

    /// With the lock held.
    void passTurn() {
        if (m_waiting.empty()) {
            m_isBusy = false;
        } else if (Caller* caller = m_waiting.front().caller) {
            m_waiting.pop_front();
            caller->hasTurn = true;
            caller->wake.notify_one();
        } else {
            ThreadPool::shared().submit([this, alive = shared_from_this()] { drain(); });
        }
    }

    void drain() {
        std::unique_lock lock(m_mutex);
        while (!m_waiting.empty() && !m_waiting.front().caller) {
            Task task = std::move(m_waiting.front().task);
            m_waiting.pop_front();
            lock.unlock();
            perform(std::exchange(task, nullptr));
            lock.lock();
        }
        passTurn();
    }

    std::mutex m_mutex;
    std::deque<Waiting> m_waiting;
    bool m_isBusy = false;
};

class MainThreadQueue final : public Queue::Implementation {
public:
    using Implementation::Implementation;

    void async(Task task) override { MainQueue::post(std::move(task)); }

    void sync(const std::function<void()>& function) override {
        if (isCurrent())
            return function();

        // The caller's queues come along, so that a call back into one of them is caught.
        const Event finished;
        std::exception_ptr exception;
        MainQueue::post([&, finished, callersQueues = entered] {
            const std::size_t own = entered.size();
            entered.insert(entered.end(), callersQueues.begin(), callersQueues.end());
            try {
                function();
            } catch (...) {
                exception = std::current_exception();
            }
            entered.resize(own);
            finished.set();
        });
        finished.wait();
        if (exception)
            std::rethrow_exception(exception);
    }

    bool isCurrent() const override { return MainQueue::isMainThread(); }
};

} // namespace

Queue::Queue(std::shared_ptr<Implementation> implementation)
    : m_implementation(std::move(implementation)) {}

Queue Queue::serial(std::string label) {
    return Queue(std::make_shared<SerialQueue>(std::move(label)));
}

Queue Queue::concurrent(std::string label) {
    return Queue(std::make_shared<ConcurrentQueue>(std::move(label)));
}

Queue Queue::global() {
    static const auto& queue = *new Queue(concurrent("global"));
    return queue;
}

Queue Queue::main() {
    static const auto& queue = *new Queue(std::make_shared<MainThreadQueue>("main"));
    return queue;
}

void Queue::async(Task task) const {
    m_implementation->async(std::move(task));
}

void Queue::after(Seconds delay, Task task) const {
    Scheduler::shared().schedule(
        Clock::now() + delay,
        [queue = *this, task = std::move(task)]() mutable { queue.async(std::move(task)); });
}

void Queue::runAndWait(const std::function<void()>& function) const {
    m_implementation->sync(function);
}

bool Queue::isCurrent() const {
    return m_implementation->isCurrent();
}

const std::string& Queue::label() const {
    return m_implementation->label;
}

} // namespace portavo
