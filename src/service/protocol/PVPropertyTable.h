#pragma once

#include "platform/base/Value.h"
#include "service/protocol/PVPropertyOwner.h"

#include <functional>
#include <initializer_list>
#include <type_traits>

namespace portavo {

/// Between a property's own type and a Value. A class takes part by offering `Value toValue()
/// const` and `static std::optional<T> fromValue(const Value&)`.
namespace propertyCoding {

template <typename T, template <typename...> class Template>
inline constexpr bool isInstanceOf = false;
template <template <typename...> class Template, typename... Arguments>
inline constexpr bool isInstanceOf<Template<Arguments...>, Template> = true;

template <typename T>
Value encode(const T& property) {
    if constexpr (requires { property.toValue(); }) {
        return property.toValue();
    } else if constexpr (isInstanceOf<T, std::optional>) {
        return property ? encode(*property) : Value();
    } else if constexpr (isInstanceOf<T, std::vector> || isInstanceOf<T, std::set>) {
        Array members;
        for (const auto& member : property)
            members.push_back(encode(member));
        return isInstanceOf<T, std::set> ? Value::setOf(members) : Value(std::move(members));
    } else {
        return Value(property);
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
        auto number = value.asInteger();
        return number && std::in_range<T>(*number) ? std::optional<T>(*number) : std::nullopt;
    } else if constexpr (std::unsigned_integral<T>) {
        auto number = value.asUnsigned();
        return number && std::in_range<T>(*number) ? std::optional<T>(*number) : std::nullopt;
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
    } else {
        return readCollection<T>(value);
    }
}

[[noreturn]] void throwWrongType(const Value& value);

/// None clears an optional or a class; a number or a flag cannot be none.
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

} // namespace propertyCoding

/// The properties of one class by name. It never changes once made.
template <typename Owner>
class PVPropertyTable {
public:
    /// A getter is anything that can be invoked on the owner: a member function, a field or a
    /// closure. A setter is invoked with the owner and a value of the getter's type.
    struct Entry {
        template <typename Getter>
        Entry(std::string_view name, Getter getter)
            : key(name), get([getter](Owner& owner) {
                  return propertyCoding::encode(std::invoke(getter, owner));
              }) {}

        template <typename Getter, typename Setter>
        Entry(std::string_view name, Getter getter, Setter setter) : Entry(name, getter) {
            using Type = std::decay_t<std::invoke_result_t<Getter, Owner&>>;
            set = [setter](Owner& owner, const Value& value) {
                std::invoke(setter, owner, propertyCoding::decode<Type>(value));
            };
        }

        std::string_view key;
        std::function<Value(Owner&)> get;
        std::function<void(Owner&, const Value&)> set;
    };

    /// The entry for an Observable or Guarded member, which is both read and set.
    template <typename Member>
    static Entry stored(std::string_view name, Member member) {
        return {name, [member](Owner& owner) { return (owner.*member).get(); },
                [member](Owner& owner, auto value) { (owner.*member).set(std::move(value)); }};
    }

    PVPropertyTable(std::initializer_list<Entry> entries) : m_entries(entries) {}

    std::optional<PVProperty> find(Owner& owner, std::string_view key) const {
        for (const Entry& entry : m_entries) {
            if (entry.key != key)
                continue;
            PVProperty property{[&] { return entry.get(owner); }, {}};
            if (entry.set)
                property.set = [&](const Value& value) { entry.set(owner, value); };
            return property;
        }
        return std::nullopt;
    }

private:
    std::vector<Entry> m_entries;
};

} // namespace portavo
