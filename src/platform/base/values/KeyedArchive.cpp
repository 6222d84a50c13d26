#include "platform/base/values/PropertyList.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "platform/files/Files.h"

// What a property list cannot hold is written as { "$class": name, "$value": contents }. The
// built-in kinds have names that begin with "$". A dictionary that happens to have the key "$class"
// is wrapped as well, so that data can never pose as an object.

namespace portavo::archive {
namespace {

constexpr std::string_view archiverName = "PortavoKeyedArchive";

Value tagged(std::string_view className, Value contents) {
    return Dictionary{{"$class", className}, {"$value", std::move(contents)}};
}

Value flatten(const Value& value);

Array flattenMembers(const auto& members) {
    Array flat;
    for (const Value& member : members)
        flat.push_back(flatten(member));
    return flat;
}

Dictionary flattenEntries(const auto& entries) {
    Dictionary flat;
    for (const auto& [key, member] : entries)
        flat.emplace(fmt::to_string(key), flatten(member));
    return flat;
}

Value flattenError(const Error& error) {
    Dictionary fields{
        {"domain", error.domain()}, {"code", error.code()}, {"userInfo", error.userInfo()}};
    if (error.underlying())
        fields["underlying"] = *error.underlying();
    return tagged("$error", flattenEntries(fields));
}

Value flatten(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::None:
        return tagged("$none", "");
    case Value::Kind::Url:
        return value.asPath() ? tagged("$path", value.asPath()->string())
                              : tagged("$url", value.asUrl()->string());
    case Value::Kind::Error:
        return flattenError(*value.asError());
    case Value::Kind::Array:
        return flattenMembers(value.array());
    case Value::Kind::Set:
        return tagged("$set", flattenMembers(value.set()));
    case Value::Kind::Dictionary:
        if (value.dictionary().contains("$class"))
            return tagged("$dictionary", flattenEntries(value.dictionary()));
        return flattenEntries(value.dictionary());
    case Value::Kind::NumberDictionary:
        return tagged("$numberDictionary", flattenEntries(value.numberDictionary()));
    case Value::Kind::Object:
        return tagged(value.object()->className, flattenEntries(value.object()->fields));
    default:
        return value;
    }
}

std::unexpected<Error> malformed(std::string_view what) {
    return fail(PlatformError::Malformed, fmt::format("Not a valid archive: bad {}", what));
}

class Reader {
public:
    explicit Reader(const ClassNames& allowed) : m_allowed(allowed) {}

    Result<Value> restore(const Value& flat) const {
        if (flat.is(Value::Kind::Array))
            return TRY(restoreMembers(flat));
        if (!flat.is(Value::Kind::Dictionary))
            return flat;
        if (const auto className = flat["$class"].asString())
            return restoreTagged(*className, flat["$value"]);
        return TRY(restoreEntries(flat));
    }

private:
    Result<Value> restoreTagged(const std::string& className, const Value& contents) const {
        if (className == "$none")
            return Value();
        if (className == "$path" || className == "$url")
            return restoreLocation(className, contents.asString());
        if (className == "$set")
            return Value::setOf(TRY(restoreMembers(contents)));
        if (className == "$dictionary")
            return TRY(restoreEntries(contents));
        if (className == "$numberDictionary")
            return withNumberKeys(TRY(restoreEntries(contents)));
        if (className == "$error")
            return restoreError(TRY(restoreEntries(contents)));
        if (!m_allowed.contains(className))
            return fail(PlatformError::NotAllowed,
                        fmt::format("The archive may not hold a \"{}\"", className));
        return Object{className, TRY(restoreEntries(contents))};
    }

    Result<Array> restoreMembers(const Value& flat) const {
        if (!flat.is(Value::Kind::Array))
            return malformed("set");
        Array members;
        for (const Value& member : flat.array())
            members.push_back(TRY(restore(member)));
        return members;
    }

    Result<Dictionary> restoreEntries(const Value& flat) const {
        if (!flat.is(Value::Kind::Dictionary))
            return malformed("object");
        Dictionary entries;
        for (const auto& [key, member] : flat.dictionary())
            entries.emplace(key, TRY(restore(member)));
        return entries;
    }

    static Result<Value> restoreLocation(std::string_view className,
                                         const std::optional<std::string>& text) {
        if (text && className == "$path")
            return Path(*text);
        if (const auto url = text ? Url::parse(*text) : std::nullopt)
            return *url;
        return malformed("location");
    }

    static Result<Value> withNumberKeys(const Dictionary& entries) {
        NumberDictionary numbered;
        for (const auto& [key, member] : entries) {
            const auto number = text::toInteger(key);
            if (!number)
                return malformed("number key");
            numbered.emplace(*number, member);
        }
        return numbered;
    }

    static Result<Value> restoreError(const Value& fields) {
        const auto domain = fields["domain"].asString();
        const auto code = fields["code"].asInteger();
        if (!domain || !code)
            return malformed("error");
        const Error error = Error(*domain, *code).withUserInfo(fields["userInfo"].dictionary());
        const auto underlying = fields["underlying"].asError();
        return Value(underlying ? error.causedBy(*underlying) : error);
    }

    const ClassNames& m_allowed;
};

} // namespace

std::string encode(const Value& root) {
    return plist::serialize(Dictionary{{"$archiver", archiverName}, {"$root", flatten(root)}})
        .value();
}

Result<Value> decode(std::string_view xml, const ClassNames& allowed) {
    const Value archive = TRY(plist::parse(xml));
    if (archive["$archiver"] != archiverName || archive["$root"].isNone())
        return malformed("header");
    return Reader(allowed).restore(archive["$root"]);
}

Result<Value> read(const Path& file, const ClassNames& allowed) {
    return decode(TRY(files::read(file)), allowed);
}

Result<void> write(const Path& file, const Value& root, unsigned mode) {
    return files::write(file, encode(root), mode);
}

} // namespace portavo::archive
