#include "platform/base/queues/MainQueue.h"

#include "platform/base/Exception.h"
#include "platform/base/queues/Scheduler.h"

#include <unistd.h>

#include <deque>

namespace portavo {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    std::uint64_t wakeUps = 0;
    std::function<void()> wakeHandler;
    std::optional<int> exitStatus;
};

State& state = *new State;

auto locked(auto&& function) {
    std::lock_guard lock(state.mutex);
    return function();
}

/// Tasks are taken one at a time, so that a nested run keeps their order.
bool runOneTask() {
    std::unique_lock lock(state.mutex);
    if (state.tasks.empty())
        return false;
    Task task = std::move(state.tasks.front());
    state.tasks.pop_front();
    lock.unlock();
    task();
    return true;
}

void requireMainThread() {
    if (!MainQueue::isMainThread())
        throw Exception("WrongThread", "The main queue runs only on the main thread");
}

} // namespace

bool MainQueue::isMainThread() {
    static thread_local const bool isMain = ::gettid() == ::getpid();
    return isMain;
}

void MainQueue::post(Task task) {
    const auto wakeHandler = locked([&] {
        state.tasks.push_back(std::move(task));
        state.changed.notify_one();
        return state.wakeHandler;
    });
    if (wakeHandler)
        wakeHandler();
}

int MainQueue::run() {
    runUntil([] { return locked([] { return state.exitStatus.has_value(); }); });
    return locked([] { return *std::exchange(state.exitStatus, std::nullopt); });
}

void MainQueue::quit(int status) {
    locked([&] { state.exitStatus = status; });
    wake();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::optional<Seconds> limit) {
    requireMainThread();
    const Deadline deadline(limit, wake);
    for (;;) {
        const std::uint64_t wakeUps = locked([] { return state.wakeUps; });
        if (done())
            return true;
        if (deadline.hasPassed())
            return false;
        if (runOneTask())
            continue;
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return !state.tasks.empty() || state.wakeUps != wakeUps; });
    }
}

void MainQueue::wake() {
    std::lock_guard lock(state.mutex);
    ++state.wakeUps;
    state.changed.notify_one();
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    locked([&] { state.wakeHandler = handler; });
    if (handler)
        handler();
}

void MainQueue::drain() {
    requireMainThread();
    std::size_t waiting = locked([] { return state.tasks.size(); });
    while (waiting > 0 && runOneTask())
        --waiting;
}

} // namespace portavo
