#include "service/protocol/MigrationProgressEventsListener.h"

#include "platform/base/Value.h"

namespace portavo {

void MigrationProgressEventsListener::currentIncompatibleApps(
    const std::function<void(const std::vector<Value>&)>& reply) {
    reply({});
}

} // namespace portavo
