#include "platform/directory/Schema.h"

#include <algorithm>

namespace portavo::directory {

std::optional<std::string> firstString(const Attributes& attributes, std::string_view name) {
    auto found = attributes.find(name);
    if (found == attributes.end() || found->second.empty())
        return std::nullopt;
    return found->second.front().asString();
}

bool hasValue(const Attributes& attributes, std::string_view name, const Value& value) {
    auto found = attributes.find(name);
    return found != attributes.end() && std::ranges::count(found->second, value) > 0;
}

std::optional<Attributes> attributesFromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    auto isStringOrData = [](const Value& member) {
        return member.is(Value::Kind::String) || member.is(Value::Kind::Data);
    };
    Attributes attributes;
    for (const auto& [name, values] : value.dictionary()) {
        if (!values.is(Value::Kind::Array) || !std::ranges::all_of(values.array(), isStringOrData))
            return std::nullopt;
        attributes.emplace(name, values.array());
    }
    return attributes;
}

Value toValue(const Attributes& attributes) {
    return Dictionary(attributes.begin(), attributes.end());
}

} // namespace portavo::directory
