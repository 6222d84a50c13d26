#include "engine/request/PVMigrationInfo.h"

namespace portavo {

Dictionary PVMigrationInfo::dictionary() const {
    Dictionary info;
    if (duration)
        put(info, PVREQUEST_DURATION_KEY, duration->count());
    put(info, PVREQUEST_SIZE_KEY, size);
    put(info, PVREQUEST_RATE_KEY, rate);
    return info;
}

std::optional<PVMigrationInfo> PVMigrationInfo::fromDictionary(const Value& dictionary) {
    if (!dictionary.is(Value::Kind::Dictionary))
        return std::nullopt;
    PVMigrationInfo info;
    if (auto seconds = dictionary[PVREQUEST_DURATION_KEY].asReal())
        info.duration = Seconds(*seconds);
    info.size = dictionary[PVREQUEST_SIZE_KEY].asUnsigned();
    info.rate = dictionary[PVREQUEST_RATE_KEY].asReal();
    return info;
}

} // namespace portavo
