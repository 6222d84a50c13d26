#pragma once

#include "platform/base/values/Value.h"

#include <type_traits>

namespace portavo {

/// Between a type of its own and a Value. A class takes part by offering `Value toValue()
/// const` and `static std::optional<T> fromValue(const Value&)`.
namespace coding {

template <typename T, template <typename...> class Template>
inline constexpr bool isInstanceOf = false;
template <template <typename...> class Template, typename... Arguments>
inline constexpr bool isInstanceOf<Template<Arguments...>, Template> = true;

/// Any but Dictionary itself.
template <typename T>
inline constexpr bool isTextKeyedMap = false;
template <typename Entry>
inline constexpr bool isTextKeyedMap<std::map<std::string, Entry>> = true;

template <typename T>
Value encode(const T& item) {
    if constexpr (requires { item.toValue(); }) {
        return item.toValue();
    } else if constexpr (isInstanceOf<T, std::optional>) {
        return item ? encode(*item) : Value();
    } else if constexpr (isInstanceOf<T, std::vector> || isInstanceOf<T, std::set>) {
        Array members;
        for (const auto& member : item)
            members.push_back(encode(member));
        return isInstanceOf<T, std::set> ? Value::setOf(members) : Value(std::move(members));
    } else if constexpr (isTextKeyedMap<T>) {
        Dictionary entries;
        for (const auto& [key, entry] : item)
            entries.emplace(key, encode(entry));
        return entries;
    } else {
        return Value(item);
    }
}

template <typename T>
T decode(const Value& value);

template <typename Collection>
std::optional<Collection> readCollection(const Value& value) {
    if (!value.is(Value::Kind::Array) && !value.is(Value::Kind::Set))
        return std::nullopt;
    Collection collection;
    auto add = [&](const auto& members) {
        for (const Value& member : members)
            collection.insert(collection.end(), decode<typename Collection::value_type>(member));
    };
    add(value.array());
    add(value.set());
    return collection;
}

template <typename Map>
std::optional<Map> readMap(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    Map map;
    for (const auto& [key, entry] : value.dictionary())
        map.emplace(key, decode<typename Map::mapped_type>(entry));
    return map;
}

/// None if the value is of another type or does not fit.
template <typename T>
std::optional<T> read(const Value& value) {
    if constexpr (requires { T::fromValue(value); }) {
        return T::fromValue(value);
    } else if constexpr (std::same_as<T, Value>) {
        return value;
    } else if constexpr (std::same_as<T, bool>) {
        return value.asBool();
    } else if constexpr (std::is_enum_v<T>) {
        auto number = read<std::underlying_type_t<T>>(value);
        return number ? std::optional(static_cast<T>(*number)) : std::nullopt;
    } else if constexpr (std::signed_integral<T>) {
        return value.asInteger().and_then([](auto number) {
            return std::in_range<T>(number) ? std::optional<T>(number) : std::nullopt;
        });
    } else if constexpr (std::unsigned_integral<T>) {
        return value.asUnsigned().and_then([](auto number) {
            return std::in_range<T>(number) ? std::optional<T>(number) : std::nullopt;
        });
    } else if constexpr (std::same_as<T, double>) {
        return value.asReal();
    } else if constexpr (std::same_as<T, std::string>) {
        return value.asString();
    } else if constexpr (std::same_as<T, Data>) {
        return value.asData();
    } else if constexpr (std::same_as<T, Date>) {
        return value.asDate();
    } else if constexpr (std::same_as<T, Url>) {
        return value.asUrl();
    } else if constexpr (std::same_as<T, Path>) {
        return value.asPath();
    } else if constexpr (std::same_as<T, Error>) {
        return value.asError();
    } else if constexpr (std::same_as<T, Dictionary>) {
        return value.is(Value::Kind::Dictionary) ? std::optional(value.dictionary()) : std::nullopt;
    } else if constexpr (isTextKeyedMap<T>) {
        return readMap<T>(value);
    } else {
        return readCollection<T>(value);
    }
}

[[noreturn]] void throwWrongType(const Value& value);

/// None clears an optional or a class; a number or a flag cannot be none. Throws Exception for a
/// value of another type.
template <typename T>
T decode(const Value& value) {
    if constexpr (isInstanceOf<T, std::optional>) {
        if (value.isNone())
            return std::nullopt;
        return decode<typename T::value_type>(value);
    } else {
        if constexpr (std::is_class_v<T> && std::default_initializable<T>) {
            if (value.isNone())
                return T();
        }
        if (auto decoded = read<T>(value))
            return std::move(*decoded);
        throwWrongType(value);
    }
}

} // namespace coding

} // namespace portavo
