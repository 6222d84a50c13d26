#include "accounts/PVDralUser_Daemon.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace attribute = directory::attribute;

namespace {

constexpr std::string_view mailDomains[] = {"@skyvale.example", "@nimbrel.example",
                                            "@dral.example"};
constexpr std::string_view identifierPrefix = "com.quinvo.accounts.quinvoid.";
constexpr char providerKey[] = "quinvoid.quinvo.example";

using Names = std::vector<std::string>;

/// Whether there was a name to add.
bool addName(const Value& name, Names& names) {
    std::string text = name.asString().value_or("");
    if (text.empty())
        return false;
    names.push_back(std::move(text));
    return true;
}

void addNamesOfIdentity(const Value& identity, Names& names) {
    if (addName(identity["full name"], names))
        return;
    const Value& unverified = identity["unverified name"];
    if (unverified.is(Value::Kind::String)) {
        addName(unverified, names);
    } else if (unverified.is(Value::Kind::Array)) {
        for (const Value& element : unverified.array())
            addName(element["full name"], names);
    } else {
        PVLogging::error("Unexpected data format in linked identify Unverified Name: {}",
                         unverified);
    }
}

Result<Array> linkedIdentitiesIn(const Value& attributeValue) {
    const auto xml = attributeValue.asString();
    if (!xml)
        return fail(PlatformError::Malformed, "The value is not text.");
    const Value providers = TRY(plist::parse(*xml));
    const Value& provider = providers[providerKey];
    const Value& identities = provider["linked identities"];

    auto isAbsentOr = [](const Value& value, Value::Kind kind) {
        return value.isNone() || value.is(kind);
    };
    if (!providers.is(Value::Kind::Dictionary) || !isAbsentOr(provider, Value::Kind::Dictionary) ||
        !isAbsentOr(identities, Value::Kind::Array))
        return fail(PlatformError::Malformed, "The value holds no list of identities.");
    return identities.array();
}

} // namespace

Names PVDralUser_Daemon::oldSkyvaleNames() const {
    Names names = strings(attribute::recordName);
    std::erase_if(names, [](const std::string& name) {
        const std::string address = text::lowercased(name);
        return std::ranges::none_of(mailDomains,
                                    [&](auto domain) { return address.ends_with(domain); });
    });
    return names;
}

Names PVDralUser_Daemon::modernSkyvaleNames() const {
    Names names;
    for (const Value& value : entriesForKey(attribute::linkedIdentity)) {
        const auto identities = linkedIdentitiesIn(value);
        if (!identities) {
            PVLogging::error("Failure parsing linked identities in RD Record: {}",
                             identities.error());
            continue;
        }
        for (const Value& identity : *identities)
            addNamesOfIdentity(identity, names);
    }
    return names;
}

Names PVDralUser_Daemon::SkyvaleNames() const {
    Names names;
    for (const Names& list : {modernSkyvaleNames(), oldSkyvaleNames()}) {
        for (const std::string& name : list) {
            if (std::ranges::count(names, name) == 0)
                names.push_back(name);
        }
    }
    return names;
}

std::optional<std::string> PVDralUser_Daemon::SkyvaleName() const {
    const Names names = SkyvaleNames();
    return names.empty() ? std::nullopt : std::optional(names.front());
}

Names PVDralUser_Daemon::SkyvaleIdentifiers() const {
    Names names = strings(attribute::recordName);
    std::erase_if(names, [](const std::string& name) {
        return !text::lowercased(name).starts_with(identifierPrefix);
    });
    return names;
}

} // namespace portavo
