#include "platform/base/values/Value.h"

#include "platform/base/Format.h"

#include <bit>

namespace portavo {
namespace {

template <typename T>
std::shared_ptr<const void> share(T value) {
    return std::make_shared<const T>(std::move(value));
}

template <typename T>
std::optional<T> copyOf(const T* stored) {
    return stored ? std::optional(*stored) : std::nullopt;
}

template <typename T>
const T& orEmpty(const T* stored) {
    static const T& empty = *new T;
    return stored ? *stored : empty;
}

template <typename Map>
std::string describeEntries(const Map& entries) {
    std::string text = "{";
    for (const auto& [key, value] : entries)
        text += fmt::format(" {} = {};", key, value);
    return text + " }";
}

} // namespace

Value::Value(double number) : m_kind(Kind::Real), m_bits(std::bit_cast<std::uint64_t>(number)) {}
Value::Value(std::string string) : m_kind(Kind::String), m_storage(share(std::move(string))) {}
Value::Value(std::string_view string) : Value(std::string(string)) {}
Value::Value(const char* string) : Value(std::string(string)) {}
Value::Value(Data data) : m_kind(Kind::Data), m_storage(share(std::move(data))) {}
Value::Value(Date date) : m_kind(Kind::Date), m_storage(share(date)) {}
Value::Value(Url url) : m_kind(Kind::Url), m_storage(share(std::move(url))) {}
Value::Value(Path path) : Value(Url::fromPath(std::move(path))) {}
Value::Value(Error error) : m_kind(Kind::Error), m_storage(share(std::move(error))) {}
Value::Value(Array array) : m_kind(Kind::Array), m_storage(share(std::move(array))) {}
Value::Value(Set set) : m_kind(Kind::Set), m_storage(share(std::move(set))) {}
Value::Value(Dictionary dictionary)
    : m_kind(Kind::Dictionary), m_storage(share(std::move(dictionary))) {}
Value::Value(NumberDictionary dictionary)
    : m_kind(Kind::NumberDictionary), m_storage(share(std::move(dictionary))) {}
Value::Value(Object object) : m_kind(Kind::Object), m_storage(share(std::move(object))) {}

template <typename T>
const T* Value::stored(Kind kind) const {
    return m_kind == kind ? static_cast<const T*>(m_storage.get()) : nullptr;
}

std::optional<bool> Value::asBool() const {
    return isNumber() ? std::optional(*asReal() != 0) : std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
    if (is(Kind::Bool) || is(Kind::Integer))
        return static_cast<std::int64_t>(m_bits);
    if (is(Kind::Real) && *asReal() >= -0x1p63 && *asReal() < 0x1p63)
        return static_cast<std::int64_t>(*asReal());
    return std::nullopt;
}

std::optional<std::uint64_t> Value::asUnsigned() const {
    if (is(Kind::Unsigned))
        return m_bits;
    if (const auto number = asInteger(); number && *number >= 0)
        return static_cast<std::uint64_t>(*number);
    return std::nullopt;
}

std::optional<double> Value::asReal() const {
    if (is(Kind::Real))
        return std::bit_cast<double>(m_bits);
    if (is(Kind::Unsigned))
        return static_cast<double>(m_bits);
    if (isNumber())
        return static_cast<double>(static_cast<std::int64_t>(m_bits));
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    return copyOf(stored<std::string>(Kind::String));
}

std::optional<Data> Value::asData() const {
    return copyOf(stored<Data>(Kind::Data));
}

std::optional<Date> Value::asDate() const {
    return copyOf(stored<Date>(Kind::Date));
}

std::optional<Url> Value::asUrl() const {
    return copyOf(stored<Url>(Kind::Url));
}

std::optional<Path> Value::asPath() const {
    const Url* url = stored<Url>(Kind::Url);
    return copyOf(url && url->isFile() ? &url->path : nullptr);
}

std::optional<Error> Value::asError() const {
    return copyOf(stored<Error>(Kind::Error));
}

const Array& Value::array() const {
    return orEmpty(stored<Array>(Kind::Array));
}

const Set& Value::set() const {
    return orEmpty(stored<Set>(Kind::Set));
}

const Dictionary& Value::dictionary() const {
    return orEmpty(stored<Dictionary>(Kind::Dictionary));
}

const NumberDictionary& Value::numberDictionary() const {
    return orEmpty(stored<NumberDictionary>(Kind::NumberDictionary));
}

const Object* Value::object() const {
    return stored<Object>(Kind::Object);
}

const Value& Value::operator[](std::string_view key) const {
    return lookUp(object() ? object()->fields : dictionary(), key);
}

std::vector<std::string> Value::strings() const {
    std::vector<std::string> strings;
    const auto collect = [&](const auto& members) {
        for (const Value& member : members) {
            if (auto string = member.asString())
                strings.push_back(std::move(*string));
        }
    };
    collect(array());
    collect(set());
    return strings;
}

std::string Value::description() const {
    switch (m_kind) {
    case Kind::None:
        break;
    case Kind::Bool:
    case Kind::Integer:
        return fmt::to_string(*asInteger());
    case Kind::Unsigned:
        return fmt::to_string(m_bits);
    case Kind::Real:
        return fmt::to_string(*asReal());
    case Kind::String:
        return *asString();
    case Kind::Data:
        return fmt::format("<{} bytes>", stored<Data>(m_kind)->bytes.size());
    case Kind::Date:
        return asDate()->description();
    case Kind::Url:
        return asUrl()->description();
    case Kind::Error:
        return asError()->description();
    case Kind::Array:
        return fmt::format("({})", fmt::join(array(), ", "));
    case Kind::Set:
        return fmt::format("{{({})}}", fmt::join(set(), ", "));
    case Kind::Dictionary:
        return describeEntries(dictionary());
    case Kind::NumberDictionary:
        return describeEntries(numberDictionary());
    case Kind::Object:
        return object()->className + ' ' + describeEntries(object()->fields);
    }
    return std::string(absentText);
}

template <typename Compare>
bool Value::compareWithSameKind(const Value& other, Compare compare) const {
    const auto as = [&]<typename T>(std::type_identity<T>) {
        return compare(*stored<T>(m_kind), *other.stored<T>(m_kind));
    };
    switch (m_kind) {
    case Kind::Integer:
        return compare(*asInteger(), *other.asInteger());
    case Kind::String:
        return as(std::type_identity<std::string>());
    case Kind::Data:
        return as(std::type_identity<Data>());
    case Kind::Date:
        return as(std::type_identity<Date>());
    case Kind::Url:
        return as(std::type_identity<Url>());
    case Kind::Error:
        return compare(asError()->description(), other.asError()->description());
    case Kind::Array:
        return compare(array(), other.array());
    case Kind::Set:
        return compare(set(), other.set());
    case Kind::Dictionary:
        return compare(dictionary(), other.dictionary());
    case Kind::NumberDictionary:
        return compare(numberDictionary(), other.numberDictionary());
    case Kind::Object:
        return compare(std::tie(object()->className, object()->fields),
                       std::tie(other.object()->className, other.object()->fields));
    default:
        return compare(m_bits, other.m_bits);
    }
}

bool Value::operator==(const Value& other) const {
    return m_kind == other.m_kind && compareWithSameKind(other, std::equal_to());
}

namespace {

template <typename Key>
int orderingOfKeys(const Key& left, const Key& right) {
    return left < right ? -1 : right < left ? 1 : 0;
}

/// Lexicographic, as the standard containers compare, with one comparison for each pair.
template <typename Collection, typename Member>
int orderingOfMembers(const Collection& left, const Collection& right, Member member) {
    auto next = left.begin();
    auto otherNext = right.begin();
    for (; next != left.end() && otherNext != right.end(); ++next, ++otherNext)
        if (const int order = member(*next, *otherNext))
            return order;
    return next != left.end() ? 1 : otherNext != right.end() ? -1 : 0;
}

int orderingOfEntries(const auto& left, const auto& right) {
    return orderingOfMembers(left, right, [](const auto& entry, const auto& otherEntry) {
        if (const int order = orderingOfKeys(entry.first, otherEntry.first))
            return order;
        return entry.second.ordering(otherEntry.second);
    });
}

} // namespace

int Value::ordering(const Value& other) const {
    if (m_kind != other.m_kind)
        return orderingOfKeys(m_kind, other.m_kind);
    const auto ofValues = [](const Value& value, const Value& otherValue) {
        return value.ordering(otherValue);
    };
    switch (m_kind) {
    case Kind::Array:
        return orderingOfMembers(array(), other.array(), ofValues);
    case Kind::Set:
        return orderingOfMembers(set(), other.set(), ofValues);
    case Kind::Dictionary:
        return orderingOfEntries(dictionary(), other.dictionary());
    case Kind::NumberDictionary:
        return orderingOfEntries(numberDictionary(), other.numberDictionary());
    case Kind::Object:
        if (const int order = orderingOfKeys(object()->className, other.object()->className))
            return order;
        return orderingOfEntries(object()->fields, other.object()->fields);
    default:
        if (compareWithSameKind(other, std::less()))
            return -1;
        return other.compareWithSameKind(*this, std::less()) ? 1 : 0;
    }
}

bool Value::operator<(const Value& other) const {
    return ordering(other) < 0;
}

const Value& lookUp(const Dictionary& dictionary, std::string_view key) {
    const auto entry = dictionary.find(key);
    return orEmpty(entry == dictionary.end() ? nullptr : &entry->second);
}

Value lookUp(Dictionary&& dictionary, std::string_view key) {
    const auto entry = dictionary.find(key);
    return entry == dictionary.end() ? Value() : std::move(entry->second);
}

void put(Dictionary& dictionary, std::string_view key, Value value) {
    if (value.isNone())
        dictionary.erase(std::string(key));
    else
        dictionary.insert_or_assign(std::string(key), std::move(value));
}

} // namespace portavo
