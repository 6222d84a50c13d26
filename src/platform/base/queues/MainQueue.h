#pragma once

#include "platform/base/queues/Queue.h"

#include <functional>
#include <optional>

namespace portavo {

/// Runs Queue::main(). Its tasks run on the process's first thread, and only inside these calls.
class MainQueue {
public:
    static bool isMainThread();
    /// From any thread; the same as Queue::main().async().
    static void post(Task task);

    /// Runs tasks until quit(), and answers the status given there.
    static int run();
    /// From any thread.
    static void quit(int status = 0);

    /// Runs tasks until `done` holds; false if the time ran out first. It may be called from
    /// inside a task, which is how the main thread waits for something that needs the main queue.
    /// `done` is asked after each task and each wake().
    static bool runUntil(const std::function<bool()>& done, std::optional<Seconds> limit = {});
    /// From any thread: has runUntil() ask again.
    static void wake();

    /// For a program whose main thread runs a toolkit's event loop in place of run(): `handler`
    /// is called on any thread when tasks are waiting, and must get that loop to call drain().
    static void setWakeHandler(std::function<void()> handler);
    /// Runs the tasks that are waiting now.
    static void drain();
};

} // namespace portavo
