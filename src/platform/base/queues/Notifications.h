#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/base/values/Value.h"

#include <any>

/// Named announcements within one process, for parties that do not know each other.
/// Observers are called on the posting thread.
namespace portavo::notifications {

/// One announcement, valid for the observer's call.
struct Notification {
    std::string_view name;
    /// Whom or what it is about, if the poster says: empty, or a value of the type that its
    /// name's documentation gives, which an observer takes with objectAs().
    const std::any& object;
    const Dictionary& userInfo;

    /// Null when there is no object or it is of another type.
    template <typename T>
    const T* objectAs() const {
        return std::any_cast<T>(&object);
    }
};

void post(std::string_view name, const Dictionary& userInfo = {});
void post(std::string_view name, const std::any& object, const Dictionary& userInfo = {});

/// For an observer that needs only the user information.
Observation observe(std::string_view name,
                    std::function<void(const Dictionary& userInfo)> observer);
Observation observe(std::string_view name,
                    std::function<void(const Notification& notification)> observer);

} // namespace portavo::notifications
