#include "platform/base/queues/Notifications.h"

namespace portavo::notifications {
namespace {

Signal<Notification>& posted() {
    static auto& signal = *new Signal<Notification>;
    return signal;
}

} // namespace

void post(std::string_view name, const Dictionary& userInfo) {
    post(name, std::any(), userInfo);
}

void post(std::string_view name, const std::any& object, const Dictionary& userInfo) {
    posted().announce(Notification{.name = name, .object = object, .userInfo = userInfo});
}

Observation observe(std::string_view name, std::function<void(const Dictionary&)> observer) {
    return observe(name, [observer = std::move(observer)](const Notification& notification) {
        observer(notification.userInfo);
    });
}

Observation observe(std::string_view name, std::function<void(const Notification&)> observer) {
    return posted().observe([wanted = std::string(name),
                             observer = std::move(observer)](const Notification& notification) {
        if (notification.name == wanted)
            observer(notification);
    });
}

} // namespace portavo::notifications
