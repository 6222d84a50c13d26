#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/base/values/Value.h"

/// Named announcements within one process, for parties that do not know each other.
/// Observers are called on the posting thread.
namespace portavo::notifications {

void post(std::string_view name, const Dictionary& userInfo = {});
Observation observe(std::string_view name,
                    std::function<void(const Dictionary& userInfo)> observer);

} // namespace portavo::notifications
