#include "service/protocol/PVServerStart.h"

#include "platform/base/values/Coding.h"

namespace portavo {

Value PVServerStart::toValue() const {
    return Dictionary{{"result", result()}, {"reason", reason}};
}

std::optional<PVServerStart> PVServerStart::fromValue(const Value& value) {
    const PVServerStart start{coding::read<Reason>(value["reason"]).value_or(Reason::Started)};
    if (value["result"].asBool() != start.result())
        return std::nullopt;
    return start;
}

} // namespace portavo
