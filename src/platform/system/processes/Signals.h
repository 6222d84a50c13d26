#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <functional>
#include <initializer_list>

/// The signals that end a process, turned into calls on a thread of their own.
namespace portavo::signals {

/// These signals wait, from now on, in this thread and in every thread that it makes, until
/// route() takes them. Call it first in main(), before the process makes any thread: a thread
/// made earlier still takes them, and where a sanitizer defers handlers, one that such a thread
/// took is put off while it is busy and lost if it ends.
void hold(std::initializer_list<int> numbers);
/// From now on each of these signals calls `handler` with its number, on a thread that runs
/// nothing else, so the handler may lock, log and wait. It holds them first, which is enough
/// where no thread has been made yet; elsewhere hold() them at the start. Call it once.
void route(std::initializer_list<int> numbers, std::function<void(int number)> handler);
/// The signal no longer has any effect.
void ignore(int number);

/// Sends SIGTERM to a process that need not be a child of this one, and returns once it has
/// ended. PlatformError::TimedOut if it still runs after `limit`; success if it had gone already.
Result<void> terminate(int processId, Seconds limit);

} // namespace portavo::signals
