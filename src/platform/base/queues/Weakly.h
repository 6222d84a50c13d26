#pragma once

#include <memory>
#include <utility>

namespace portavo {

/// A closure that calls `function` while `owner` lives, keeping it alive for that call, and does
/// nothing afterwards. That makes capturing `this` safe in an observer, a timer or a queued task:
///
///     queue.async(weakly(this, [this] { refresh(); }));
///
/// The owner must already be held by a shared pointer, so this cannot be used in a constructor.
template <typename Owner, typename Function>
auto weakly(Owner* owner, Function function) {
    return [weak = owner->weak_from_this(), function = std::move(function)]<typename... Arguments>(
               Arguments&&... arguments) mutable {
        if (auto alive = weak.lock())
            function(std::forward<Arguments>(arguments)...);
    };
}

} // namespace portavo
