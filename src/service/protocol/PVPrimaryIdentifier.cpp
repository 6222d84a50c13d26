#include "service/protocol/PVPrimaryIdentifier.h"

#include "platform/base/values/Value.h"

namespace portavo {

Value PVPrimaryIdentifier::toValue() const {
    return url() ? Value(*url()) : Value(*string());
}

std::optional<PVPrimaryIdentifier> PVPrimaryIdentifier::fromValue(const Value& value) {
    if (value.is(Value::Kind::Url))
        return *value.asUrl();
    return value.asString();
}

std::string PVPrimaryIdentifier::description() const {
    return url() ? url()->description() : *string();
}

} // namespace portavo
