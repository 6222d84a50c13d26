#include "engine/request/PVUserEntry.h"

#include "accounts/PVUser.h"
#include "platform/base/Format.h"
#include "platform/base/text/Text.h"

namespace portavo {
namespace {

template <typename Field>
struct Keyed {
    std::string_view key;
    Field PVUserEntry::* field;
};

constexpr Keyed<std::optional<std::string>> textFields[] = {
    {"newShortName", &PVUserEntry::newShortName},
    {"newLongName", &PVUserEntry::newLongName},
    {PVREQUEST_REPLACE_NONCONFLICTINGNAME_KEY, &PVUserEntry::nonConflictingShortName},
    {"clearPassword", &PVUserEntry::clearPassword},
    {"shortName", &PVUserEntry::shortName},
    {"longName", &PVUserEntry::longName},
    {"newUUID", &PVUserEntry::newUUID},
    {"UserShell", &PVUserEntry::userShell},
    {"dsAttrTypeStandard:AuthenticationHint", &PVUserEntry::authenticationHint},
    {"oldLongName", &PVUserEntry::oldLongName},
};

constexpr Keyed<bool> flagFields[] = {
    {PVREQUEST_REPLACE_KEY, &PVUserEntry::replacePrevious},
    {"preserveExisting", &PVUserEntry::preserveExisting},
    {"shouldPromoteToAdmin", &PVUserEntry::shouldPromoteToAdmin},
};

constexpr Keyed<std::optional<Path>> pathFields[] = {
    {"homeDir", &PVUserEntry::homeDir},
    {"uniqueHome", &PVUserEntry::uniqueHome},
};

constexpr std::string_view oldShortNameKey = "oldShortName";
constexpr std::string_view excludedPathsKey = "excludedPaths";
constexpr std::string_view selectedComponentsKey = "selectedComponents";
constexpr std::string_view finalUIDKey = "finalUID";

} // namespace

void PVUserEntry::resolveTo(std::shared_ptr<PVUser> user) {
    userObject = std::move(user);
    if (newShortName)
        shortName = newShortName;
    if (newLongName)
        longName = newLongName;
}

Dictionary PVUserEntry::dictionary() const {
    Dictionary entry;
    put(entry, oldShortNameKey, oldShortName);
    for (const auto& [key, field] : textFields)
        put(entry, key, this->*field);
    for (const auto& [key, field] : flagFields)
        put(entry, key, this->*field);
    for (const auto& [key, field] : pathFields)
        put(entry, key, this->*field);
    if (excludedPaths)
        put(entry, excludedPathsKey, Value::arrayOf(*excludedPaths));
    if (!selectedComponents.empty())
        put(entry, selectedComponentsKey, selectedComponents);
    put(entry, finalUIDKey, finalUID);
    return entry;
}

PVUserEntry PVUserEntry::fromDictionary(const Value& dictionary) {
    PVUserEntry entry;
    entry.oldShortName = dictionary[oldShortNameKey].asString().value_or("");
    for (const auto& [key, field] : textFields)
        entry.*field = dictionary[key].asString();
    for (const auto& [key, field] : flagFields)
        entry.*field = dictionary[key].isTrue();
    for (const auto& [key, field] : pathFields)
        entry.*field = dictionary[key].asPath();
    if (const Value& paths = dictionary[excludedPathsKey]; paths.is(Value::Kind::Array))
        entry.excludedPaths = paths.strings();
    entry.selectedComponents = dictionary[selectedComponentsKey].array();
    if (auto uid = dictionary[finalUIDKey].asUnsigned(); uid && std::in_range<std::uint32_t>(*uid))
        entry.finalUID = static_cast<std::uint32_t>(*uid);
    return entry;
}

std::string PVUserEntry::description() const {
    Dictionary shown = dictionary();
    // A component's attributes may hold wireless passwords.
    if (!selectedComponents.empty())
        put(shown, selectedComponentsKey, selectedComponents.size());
    if (userObject)
        put(shown, "userObject", userObject->description());

    std::string lines = "{\n";
    for (const auto& [key, value] : shown) {
        if (!text::lowercased(key).contains("password"))
            lines +=
                fmt::format("\t{} : {}\n", key, value.asString().value_or(value.description()));
    }
    return lines + "}";
}

Value PVUserEntry::ImportParameters::toValue() const {
    NumberDictionary byType;
    for (const auto& [type, entries] : components)
        byType.emplace(type, Value(entries));
    return Dictionary{{"User", Value(user)}, {"Components", Value(std::move(byType))}};
}

std::optional<PVUserEntry::ImportParameters>
PVUserEntry::ImportParameters::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    ImportParameters parameters;
    parameters.user = value["User"].array();
    for (const auto& [type, entries] : value["Components"].numberDictionary()) {
        if (entries.is(Value::Kind::Array))
            parameters.components.emplace(type, entries.array());
    }
    return parameters;
}

} // namespace portavo
