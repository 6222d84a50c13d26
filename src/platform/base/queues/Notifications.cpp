#include "platform/base/queues/Notifications.h"

namespace portavo::notifications {
namespace {

Signal<std::string_view, Dictionary>& posted() {
    static auto& signal = *new Signal<std::string_view, Dictionary>;
    return signal;
}

} // namespace

void post(std::string_view name, const Dictionary& userInfo) {
    posted().announce(name, userInfo);
}

Observation observe(std::string_view name, std::function<void(const Dictionary&)> observer) {
    return posted().observe([wanted = std::string(name), observer = std::move(observer)](
                                std::string_view postedName, const Dictionary& userInfo) {
        if (postedName == wanted)
            observer(userInfo);
    });
}

} // namespace portavo::notifications
