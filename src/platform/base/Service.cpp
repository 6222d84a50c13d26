#include "platform/base/Service.h"

#include <vector>

namespace portavo {

namespace {

Guarded<std::vector<std::function<void()>>>& replacedServices() {
    static auto& restores = *new Guarded<std::vector<std::function<void()>>>;
    return restores;
}

} // namespace

void service_detail::noteReplaced(std::function<void()> restore) {
    replacedServices().with([&](auto& restores) { restores.push_back(std::move(restore)); });
}

void restoreReplacedServices() {
    // A restore replaces, and so must not run under the lock.
    for (const auto& restore : replacedServices().get())
        restore();
}

} // namespace portavo
