#include "platform/directory/Schema.h"

#include "platform/base/text/Text.h"

#include <algorithm>
#include <cstdint>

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

namespace {

bool fitsAnID(std::int64_t number) {
    return number >= INT32_MIN && number <= UINT32_MAX;
}

} // namespace

std::uint32_t idFromText(std::string_view text) {
    const std::int64_t number = text::leadingInteger(text);
    return fitsAnID(number) ? static_cast<std::uint32_t>(number) : INT32_MAX;
}

bool isWholeID(std::string_view text) {
    const auto number = text::toInteger(text);
    return number && fitsAnID(*number);
}

bool startsWithID(std::string_view text) {
    return text::leadingNumber(text).has_value();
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
