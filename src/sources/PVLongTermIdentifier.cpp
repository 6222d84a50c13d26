#include "sources/PVLongTermIdentifier.h"

#include "platform/base/values/Value.h"

namespace portavo {

namespace {

constexpr std::string_view primaryIdentifierKey = "primaryIdentifier";
constexpr std::string_view classNameKey = "className";
constexpr std::string_view systemNameMatchKey = "systemNameMatch";

} // namespace

PVLongTermIdentifier PVLongTermIdentifier::of(PVSystemClass systemClass,
                                              PVPrimaryIdentifier identifier) {
    return {std::move(identifier), daemonClassName(systemClass)};
}

Value PVLongTermIdentifier::toValue() const {
    Dictionary dictionary;
    if (primaryIdentifier)
        put(dictionary, primaryIdentifierKey, primaryIdentifier->toValue());
    put(dictionary, classNameKey, className);
    put(dictionary, systemNameMatchKey, systemNameMatch);
    return dictionary;
}

std::optional<PVLongTermIdentifier> PVLongTermIdentifier::fromValue(const Value& value) {
    PVLongTermIdentifier identifier{PVPrimaryIdentifier::fromValue(value[primaryIdentifierKey]),
                                    value[classNameKey].asString().value_or(""),
                                    value[systemNameMatchKey].asString()};
    if (!identifier.primaryIdentifier && !identifier.systemNameMatch)
        return std::nullopt;
    return identifier;
}

std::string PVLongTermIdentifier::description() const {
    return toValue().description();
}

} // namespace portavo
