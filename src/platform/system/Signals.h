#pragma once

#include <functional>
#include <initializer_list>

/// The signals that end a process, turned into calls on a thread of their own.
namespace portavo::signals {

/// From now on each of these signals calls `handler` with its number, on a thread that runs
/// nothing else, so the handler may lock, log and wait. Call it once.
void route(std::initializer_list<int> numbers, std::function<void(int number)> handler);
/// The signal no longer has any effect.
void ignore(int number);

} // namespace portavo::signals
