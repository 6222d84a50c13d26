/*
 * Converts the two status lines to a message dictionary and back, and supplies the default answer
 * about incompatible apps.
 */
#include "service/protocol/MigrationProgressEventsListener.h"

#include "platform/base/values/Value.h"

namespace portavo {

Value PVProcessingText::toValue() const {
    Dictionary lines;
    put(lines, textKey, text);
    put(lines, subTextKey, subText);
    return lines;
}

std::optional<PVProcessingText> PVProcessingText::fromValue(const Value& value) {
    // Only the kind is checked here; a dictionary always yields a text, whatever keys it has.
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    return PVProcessingText{value[textKey].asString(), value[subTextKey].asString()};
}

void MigrationProgressEventsListener::currentIncompatibleApps(
    const std::function<void(const std::vector<Value>&)>& reply) {
    // Replies before returning, with an empty list that matches the default false of
    // hasIncompatibleApps().
    reply({});
}

} // namespace portavo
