/*
 * Turns a Value into MessagePack bytes and back. Writer walks the value recursively and appends to
 * the caller's string. For decoding, msgpack::parse() drives a Builder, which keeps a stack of
 * open collections and turns each one, as it closes, into a single member of the collection around
 * it. Both directions rely on the same count and order of fields for tagged kinds, so a change to
 * an add function needs the same change in its make function.
 */
#include "platform/ipc/MessagePack.h"

#define MSGPACK_NO_BOOST
#include <msgpack/null_visitor.hpp>
#include <msgpack/pack.hpp>
#include <msgpack/unpack.hpp>

#include <bit>

namespace portavo::messagePack {
namespace {

/// A kind that MessagePack lacks is an array that begins with an empty extension of this type.
enum class Tag : std::int8_t { Date = 1, Url, Error, Set, NumberDictionary, Object };

// Serves as the output stream of its own packer, which calls write(). Other methods append to the
// same string directly, so the order of the calls is the order of the bytes.
class Writer {
public:
    explicit Writer(std::string& bytes) : m_bytes(bytes) {}

    /// For the packer.
    void write(const char* bytes, std::size_t count) { m_bytes.append(bytes, count); }

    void add(const Value& value) {
        using Kind = Value::Kind;
        switch (value.kind()) {
        case Kind::None:
            m_packer.pack_nil();
            break;
        case Kind::Bool:
            value.isTrue() ? m_packer.pack_true() : m_packer.pack_false();
            break;
        case Kind::Integer:
            m_packer.pack_int64(*value.asInteger());
            break;
        case Kind::Unsigned:
            m_packer.pack_uint64(*value.asUnsigned());
            break;
        case Kind::Real:
            return addReal(*value.asReal());
        case Kind::String:
            return addString(*value.asString());
        case Kind::Data:
            return addData(*value.asData());
        case Kind::Date:
            return addTagged(Tag::Date, {value.asDate()->secondsSince1970});
        case Kind::Url:
            return addUrl(*value.asUrl());
        case Kind::Error:
            return addError(*value.asError());
        case Kind::Array:
            return addArray(value.array());
        case Kind::Set:
            return addTagged(Tag::Set, Array(value.set().begin(), value.set().end()));
        case Kind::Dictionary:
            return addDictionary(value.dictionary());
        case Kind::NumberDictionary:
            return addNumberDictionary(value.numberDictionary());
        case Kind::Object:
            return addTagged(Tag::Object, {value.object()->className, value.object()->fields});
        }
    }

private:
    // The packer would turn a whole number into an integer.
    void addReal(double number) {
        constexpr char float64 = '\xcb';
        m_bytes += float64;
        // The highest byte goes first, as MessagePack requires: 1.0 has the bits 3FF0000000000000
        // and becomes cb 3f f0 and six zero bytes.
        for (int shift = 56; shift >= 0; shift -= 8)
            m_bytes += static_cast<char>(std::bit_cast<std::uint64_t>(number) >> shift);
    }

    void addString(std::string_view text) {
        // This writes only the header with the length, so the text must follow before anything
        // else is packed.
        m_packer.pack_str(text.size());
        m_bytes += text;
    }

    void addData(const Data& data) {
        m_packer.pack_bin(data.bytes.size());
        m_bytes += data.bytes;
    }

    void addUrl(const Url& url) {
        addTagged(Tag::Url, {url.scheme, url.user, url.password, url.host, url.port,
                             url.path.string(), url.query});
    }

    // There are four fields even without an underlying error, whose place a nil then takes,
    // because makeError() insists on the count. Each cause nests one array deeper and so counts
    // towards the reader's depth limit.
    void addError(const Error& error) {
        addTagged(Tag::Error, {error.domain(), error.code(), error.userInfo(),
                               error.underlying() ? Value(*error.underlying()) : Value()});
    }

    void addArray(const Array& members) {
        m_packer.pack_array(members.size());
        for (const Value& member : members)
            add(member);
    }

    void addDictionary(const Dictionary& entries) {
        m_packer.pack_map(entries.size());
        for (const auto& [key, entry] : entries) {
            addString(key);
            add(entry);
        }
    }

    // Flattened to keys and entries in turn, because end_map() accepts only string keys. {1: "a",
    // 2: "b"} becomes an array of five members: the tag, 1, "a", 2, "b".
    void addNumberDictionary(const NumberDictionary& entries) {
        Array fields;
        for (const auto& [key, entry] : entries)
            fields.insert(fields.end(), {key, entry});
        addTagged(Tag::NumberDictionary, fields);
    }

    void addTagged(Tag tag, const Array& fields) {
        // The tag is a member too, so a Date with its one field is an array of two. The extension
        // has no payload; its type alone carries the tag.
        m_packer.pack_array(fields.size() + 1).pack_ext(0, std::to_underlying(tag));
        for (const Value& field : fields)
            add(field);
    }

    std::string& m_bytes;
    msgpack::packer<Writer> m_packer{this};
};

// Only a wrong count fails here. Text of another kind falls back to the default, and a port that
// is not unsigned or does not fit 16 bits, such as 70000, is left out.
std::optional<Value> makeUrl(const Array& fields) {
    if (fields.size() != 7)
        return std::nullopt;
    const auto text = [&](std::size_t index) { return fields[index].asString().value_or(""); };
    Url url{text(0), text(1), text(2), text(3), std::nullopt, text(5), text(6)};
    if (const auto port = fields[4].asUnsigned(); port && std::in_range<std::uint16_t>(*port))
        url.port = *port;
    return Value(std::move(url));
}

// The domain and the code must have the right kinds, or the whole message fails. A last field that
// is not an error just means that there is no cause.
std::optional<Value> makeError(const Array& fields) {
    if (fields.size() != 4 || !fields[0].asString() || !fields[1].asInteger())
        return std::nullopt;
    const Error error =
        Error(*fields[0].asString(), *fields[1].asInteger()).withUserInfo(fields[2].dictionary());
    const auto underlying = fields[3].asError();
    return Value(underlying ? error.causedBy(*underlying) : error);
}

/// From keys and entries in turn.
template <typename Map, typename Key>
std::optional<Value> makeMap(Array fields, std::optional<Key> (Value::*readKey)() const) {
    // With an odd count the last key would have no entry, and index + 1 below would read past the
    // end.
    if (fields.size() % 2 != 0)
        return std::nullopt;
    Map map;
    for (std::size_t index = 0; index < fields.size(); index += 2) {
        auto key = (fields[index].*readKey)();
        if (!key)
            return std::nullopt;
        // An existing key is not overwritten, so of two entries with the same key the first one
        // stays.
        map.emplace_hint(map.end(), std::move(*key), std::move(fields[index + 1]));
    }
    return Value(std::move(map));
}

std::optional<Value> makeTagged(Tag tag, Array fields) {
    switch (tag) {
    case Tag::Date:
        if (fields.size() == 1 && fields[0].isNumber())
            return Value(Date{*fields[0].asReal()});
        break;
    case Tag::Url:
        return makeUrl(fields);
    case Tag::Error:
        return makeError(fields);
    case Tag::Set:
        return Value::setOf(fields);
    case Tag::NumberDictionary:
        return makeMap<NumberDictionary>(std::move(fields), &Value::asInteger);
    case Tag::Object:
        if (fields.size() == 2 && fields[0].asString() && fields[1].is(Value::Kind::Dictionary))
            return Value(Object{*fields[0].asString(), fields[1].dictionary()});
        break;
    }
    // Also reached by a tag that no case names, since visit_ext() casts whatever byte arrives.
    return std::nullopt;
}

/// Builds values as the parser meets them, so no memory is spent on a size that is only claimed.
/// Answering false stops the parser.
class Builder : public msgpack::null_visitor {
public:
    explicit Builder(const Limits& limits) : m_limits(limits) {}

    const Value& result() const { return m_result; }

    bool visit_nil() { return add(Value()); }
    bool visit_boolean(bool flag) { return add(Value(flag)); }
    // The packer picks the shortest form and drops the signedness: an Integer of 5 is written as
    // the byte 05 and arrives here as unsigned.
    bool visit_positive_integer(std::uint64_t number) { return add(Value(number)); }
    bool visit_negative_integer(std::int64_t number) { return add(Value(number)); }
    bool visit_float32(float number) { return visit_float64(number); }
    bool visit_float64(double number) { return add(Value(number)); }
    bool visit_str(const char* text, std::uint32_t size) {
        return add(Value(std::string_view(text, size)));
    }
    bool visit_bin(const char* bytes, std::uint32_t size) {
        return add(Value(Data{std::string(std::string_view(bytes, size))}));
    }
    bool visit_ext(const char* typeAndBytes, std::uint32_t size) {
        // The size includes the type byte, so 1 means an empty extension. It must be the first
        // thing in an open collection; at the top level, after a member or after another tag it
        // stops the parser. A map that begins with one passes here and fails in end_map().
        if (size != 1 || m_open.empty() || m_open.back().tag || !m_open.back().members.empty())
            return false;
        m_open.back().tag = static_cast<Tag>(*typeAndBytes);
        return true;
    }

    bool start_array(std::uint32_t) { return open(); }
    bool end_array() {
        auto [tag, members] = close();
        return tag ? addIfMade(makeTagged(*tag, std::move(members))) : add(std::move(members));
    }
    bool start_map(std::uint32_t) { return open(); }
    bool end_map() {
        auto [tag, members] = close();
        return !tag && addIfMade(makeMap<Dictionary>(std::move(members), &Value::asString));
    }

private:
    struct Collection {
        std::optional<Tag> tag;
        Array members;
    };

    bool open() {
        m_open.emplace_back();
        // The new level is already on the stack, so a depth of 64 admits 64 nested collections and
        // stops at the 65th. Tagged values count as well, being arrays.
        return m_open.size() <= m_limits.depth;
    }

    Collection close() {
        Collection collection = std::move(m_open.back());
        m_open.pop_back();
        return collection;
    }

    // Gives the value to the innermost open collection or, outside of any, makes it the result.
    // Collections count when they close and map keys count like other values, but tags do not:
    // {"a": 1} counts as three.
    bool add(Value value) {
        if (m_open.empty())
            m_result = std::move(value);
        else
            m_open.back().members.push_back(std::move(value));
        return ++m_valueCount <= m_limits.values;
    }

    bool addIfMade(std::optional<Value> value) { return value && add(std::move(*value)); }

    const Limits m_limits;
    // Collections that have begun but not ended, the innermost last.
    std::vector<Collection> m_open;
    std::size_t m_valueCount = 0;
    Value m_result;
};

} // namespace

std::string encode(const Value& value) {
    std::string bytes;
    encode(value, bytes);
    return bytes;
}

void encode(const Value& value, std::string& bytes) {
    Writer(bytes).add(value);
}

Result<Value> decode(std::string_view bytes, const Limits& limits) {
    Builder builder(limits);
    std::size_t offset = 0;
    // The size comes first, so nothing of an oversized message is parsed. The parser also succeeds
    // when bytes are left over, which only the offset shows: 05 06 yields 5 with an offset of 1
    // out of 2.
    if (bytes.size() > limits.size ||
        !msgpack::parse(bytes.data(), bytes.size(), offset, builder) || offset != bytes.size())
        return fail(PlatformError::Malformed, "The message is damaged, too large or too deep.");
    return builder.result();
}

} // namespace portavo::messagePack
