#pragma once

#include "platform/base/queues/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace portavo {

using Task = std::move_only_function<void()>;

/// A handle to a queue of tasks. Copies name the same queue, which lives until its last task has
/// run. An idle queue costs no thread, and a task may block for as long as it likes.
/// Every operation is thread-safe.
class Queue {
public:
    /// Runs one task at a time, in the order given.
    static Queue serial(std::string label);
    /// Runs its tasks side by side.
    static Queue concurrent(std::string label);
    /// The concurrent queue for work that needs no queue of its own.
    static Queue global();
    /// The serial queue of the main thread; see MainQueue.
    static Queue main();

    /// An exception that leaves the task ends the process.
    void async(Task task) const;
    void after(Seconds delay, Task task) const;

    /// Waits for its turn, runs the function and passes on its result or its exception.
    /// Entering a serial queue that the caller is already on would wait for ever and throws at
    /// once instead. The main queue is the exception: there the function runs inline.
    template <typename Function>
    auto sync(Function&& function) const {
        using Answer = std::decay_t<std::invoke_result_t<Function&>>;
        if constexpr (std::is_void_v<Answer>) {
            runAndWait(std::ref(function));
        } else {
            std::optional<Answer> answer;
            runAndWait([&] { answer.emplace(function()); });
            return std::move(*answer);
        }
    }

    /// Whether the caller runs on this queue, directly or below a sync() made from it.
    bool isCurrent() const;
    const std::string& label() const;

    class Implementation;

private:
    explicit Queue(std::shared_ptr<Implementation> implementation);
    void runAndWait(const std::function<void()>& function) const;

    std::shared_ptr<Implementation> m_implementation;
};

} // namespace portavo
