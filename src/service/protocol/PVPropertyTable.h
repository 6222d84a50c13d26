#pragma once

#include "platform/base/values/Coding.h"
#include "service/protocol/PVPropertyOwner.h"

#include <functional>
#include <initializer_list>
#include <type_traits>

namespace portavo {

/// The properties of one class by name. It never changes once made.
template <typename Owner>
class PVPropertyTable {
public:
    /// A getter is anything that can be invoked on the owner: a member function, a field or a
    /// closure. A setter is invoked with the owner and a value of the getter's type.
    struct Entry {
        template <typename Getter>
        Entry(std::string_view name, Getter getter)
            : key(name),
              get([getter](Owner& owner) { return coding::encode(std::invoke(getter, owner)); }) {}

        template <typename Getter, typename Setter>
        Entry(std::string_view name, Getter getter, Setter setter) : Entry(name, getter) {
            using Type = std::decay_t<std::invoke_result_t<Getter, Owner&>>;
            set = [setter](Owner& owner, const Value& value) {
                std::invoke(setter, owner, coding::decode<Type>(value));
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
