/*
 * Packs an icon into a property list carried as data, and unpacks it under the same three keys.
 */
#include "platform/base/Icon.h"

#include "platform/base/values/PropertyList.h"

namespace portavo {

Value Icon::toValue() const {
    auto xml =
        plist::serialize(Dictionary{{"Name", name}, {"Size", size}, {"Mirrored", isMirrored}});
    return xml ? Value(Data{std::move(*xml)}) : Value();
}

std::optional<Icon> Icon::fromValue(const Value& value) {
    auto data = value.asData();
    if (!data)
        return std::nullopt;
    // Bytes that do not parse become an empty value, so they fail at the missing name. A missing
    // size becomes 0.
    const Value fields = plist::parse(data->bytes).value_or(Value());
    auto name = fields["Name"].asString();
    if (!name)
        return std::nullopt;
    return Icon{*name, static_cast<unsigned>(fields["Size"].asUnsigned().value_or(0)),
                fields["Mirrored"].isTrue()};
}

} // namespace portavo
