#pragma once

#include "platform/base/Error.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/text/Url.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace portavo {

/// Bytes that are not text.
struct Data {
    std::string bytes;
    auto operator<=>(const Data&) const = default;
};

using Array = std::vector<Value>;
using Set = std::set<Value>;
using NumberDictionary = std::map<std::int64_t, Value>;
struct Object;

/// What a file or a socket carries: none, a scalar, or a collection of further values.
///
/// Reading never throws. A value of another kind than the one asked for reads as absent or empty,
/// so that data from outside can be taken apart without a check at every step:
///
///     auto version = info["Product"]["Version"].asString().value_or("unknown");
///
/// A value never changes once made and copies share their storage, so it is cheap to pass around
/// and safe to read from any thread. To edit a collection, copy it out and make a new value.
class Value {
public:
    enum class Kind : std::uint8_t {
        None,
        Bool,
        Integer,
        /// Only for what is too large for Integer.
        Unsigned,
        Real,
        String,
        Data,
        Date,
        Url,
        Error,
        Array,
        Set,
        Dictionary,
        NumberDictionary,
        Object,
    };

    Value() = default;
    Value(std::nullopt_t) {}
    template <std::integral Integer>
    Value(Integer number) : m_bits(static_cast<std::uint64_t>(number)) {
        if constexpr (std::same_as<Integer, bool>)
            m_kind = Kind::Bool;
        else
            m_kind = std::in_range<std::int64_t>(number) ? Kind::Integer : Kind::Unsigned;
    }
    template <typename Enum>
        requires std::is_enum_v<Enum>
    Value(Enum enumerator) : Value(std::to_underlying(enumerator)) {}
    Value(double number);
    Value(std::string string);
    Value(std::string_view string);
    Value(const char* string);
    Value(Data data);
    Value(Date date);
    Value(Url url);
    /// As a file URL.
    Value(Path path);
    Value(Error error);
    Value(Array array);
    Value(Set set);
    Value(Dictionary dictionary);
    Value(NumberDictionary dictionary);
    Value(Object object);
    template <typename T>
    Value(const std::optional<T>& optional) : Value(optional ? Value(*optional) : Value()) {}

    template <typename Range>
    static Value arrayOf(const Range& range) {
        return Array(std::begin(range), std::end(range));
    }
    template <typename Range>
    static Value setOf(const Range& range) {
        return Set(std::begin(range), std::end(range));
    }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    bool isNone() const { return m_kind == Kind::None; }
    bool isNumber() const { return m_kind >= Kind::Bool && m_kind <= Kind::Real; }

    // The four kinds of number convert into each other where the number fits.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<std::uint64_t> asUnsigned() const;
    std::optional<double> asReal() const;
    bool isTrue() const { return asBool().value_or(false); }

    std::optional<std::string> asString() const;
    std::optional<Data> asData() const;
    std::optional<Date> asDate() const;
    std::optional<Url> asUrl() const;
    /// The path of a file URL.
    std::optional<Path> asPath() const;
    std::optional<Error> asError() const;

    // References into the value's storage, which lives as long as any copy of the value.
    const Array& array() const;
    const Set& set() const;
    const Dictionary& dictionary() const;
    const NumberDictionary& numberDictionary() const;
    /// Null unless this is an object.
    const Object* object() const;

    /// The entry of a dictionary or the field of an object.
    const Value& operator[](std::string_view key) const;
    /// The strings among the members of an array or a set.
    std::vector<std::string> strings() const;

    std::string description() const;

    bool operator==(const Value& other) const;
    /// An arbitrary but stable order, for sets.
    bool operator<(const Value& other) const;
    /// The same order as negative, zero or positive. Each pair of members is compared once, so
    /// that collections within collections cost their size, not twice as much for every level.
    int ordering(const Value& other) const;

private:
    template <typename T>
    const T* stored(Kind kind) const;
    template <typename Compare>
    bool compareWithSameKind(const Value& other, Compare compare) const;

    Kind m_kind = Kind::None;
    std::uint64_t m_bits = 0;
    std::shared_ptr<const void> m_storage;
};

/// An instance of a named class, taken apart for an archive or a message.
struct Object {
    std::string className;
    Dictionary fields;
    bool operator==(const Object&) const = default;
};

/// The entry under `key`, or none.
const Value& lookUp(const Dictionary& dictionary, std::string_view key);
/// The entry of a dictionary that is about to go, taken out of it: a reference would dangle.
Value lookUp(Dictionary&& dictionary, std::string_view key);
/// Stores the entry; none removes it.
void put(Dictionary& dictionary, std::string_view key, Value value);

} // namespace portavo
