#pragma once

#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Queue.h"

#include <memory>
#include <utility>

namespace portavo {

/// A shared object with widgets of its own, which Qt lets go only on the main thread. Whoever
/// lets go of the last reference, the object is destroyed there: a client's queue that held the
/// object for an event, or a test thread, may be the last.
template <typename Object>
std::shared_ptr<Object> mainQueueOwned(Object* object) {
    return std::shared_ptr<Object>(object, [](Object* owned) {
        if (MainQueue::isMainThread())
            delete owned;
        else
            Queue::main().async([owned] { delete owned; });
    });
}

template <typename Object, typename... Arguments>
std::shared_ptr<Object> makeMainQueueOwned(Arguments&&... arguments) {
    return mainQueueOwned(new Object(std::forward<Arguments>(arguments)...));
}

} // namespace portavo
