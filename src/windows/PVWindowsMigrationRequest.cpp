#include "windows/PVWindowsMigrationRequest.h"

#include "platform/base/Format.h"
#include "windows/PVWindowsComponent.h"

namespace portavo {
namespace {

using Request = PVWindowsMigrationRequest;
using Entries = std::vector<PVWindowsComponentEntry>;

constexpr std::string_view destinationPathKey = "destinationPath";
constexpr std::string_view systemComponentsKey = "systemComponentDicts";
constexpr std::string_view otherDiskComponentsKey = "otherDiskComponentDicts";
constexpr std::string_view copiesCustomFilesKey = "copiesCustomFiles";
constexpr std::string_view selectedComponentsKey = "selectedComponents";
constexpr std::string_view wirelessProfilesKey = "Saved Wi-Fi Profiles";
constexpr std::string_view passwordKey = "Password";

Array valuesOf(const Entries& entries) {
    Array values;
    for (const PVWindowsComponentEntry& entry : entries)
        values.push_back(entry.toValue());
    return values;
}

Entries entriesOf(const Value& values) {
    Entries entries;
    for (const Value& value : values.array()) {
        if (auto entry = PVWindowsComponentEntry::fromValue(value))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// The wireless passwords of the users' settings stay out of every file. They are taken out of a
// component's coded form by the place of that component in the request ("users/0/1/0": the first
// user's second chosen component's first child) and put back in the same place.

/// The coded component with its wireless profiles' passwords taken into `taken`, and its
/// children's.
Value withoutWirelessPasswords(const Value& coded, const std::string& place, Dictionary& taken) {
    const Object* object = coded.object();
    if (!object || object->className != PVWindowsComponent::className)
        return coded;
    Object stripped = *object;
    const Value& attributes = lookUp(stripped.fields, "attributes");
    if (const Value& profiles = attributes[wirelessProfilesKey]; profiles.is(Value::Kind::Array)) {
        Array kept;
        bool tookAny = false;
        for (const Value& profile : profiles.array()) {
            if (!profile.is(Value::Kind::Dictionary) || profile[passwordKey].isNone()) {
                kept.push_back(profile);
                continue;
            }
            Dictionary withoutPassword = profile.dictionary();
            withoutPassword.erase(std::string(passwordKey));
            kept.emplace_back(std::move(withoutPassword));
            tookAny = true;
        }
        if (tookAny) {
            put(taken, place, profiles);
            Dictionary newAttributes = attributes.dictionary();
            put(newAttributes, wirelessProfilesKey, std::move(kept));
            put(stripped.fields, "attributes", std::move(newAttributes));
        }
    }
    Array children;
    const Array& codedChildren = lookUp(stripped.fields, "subcomponents").array();
    for (std::size_t index = 0; index < codedChildren.size(); ++index) {
        children.push_back(withoutWirelessPasswords(codedChildren[index],
                                                    fmt::format("{}/{}", place, index), taken));
    }
    if (!codedChildren.empty())
        put(stripped.fields, "subcomponents", std::move(children));
    return stripped;
}

/// The coded component with the profiles that `taken` holds for its place, and its children's.
Value withWirelessPasswords(const Value& coded, const std::string& place, const Value& taken) {
    const Object* object = coded.object();
    if (!object || object->className != PVWindowsComponent::className)
        return coded;
    Object restored = *object;
    if (const Value& profiles = taken[place]; profiles.is(Value::Kind::Array)) {
        Dictionary attributes = lookUp(restored.fields, "attributes").dictionary();
        put(attributes, wirelessProfilesKey, profiles);
        put(restored.fields, "attributes", std::move(attributes));
    }
    const Array& codedChildren = lookUp(restored.fields, "subcomponents").array();
    if (!codedChildren.empty()) {
        Array children;
        for (std::size_t index = 0; index < codedChildren.size(); ++index) {
            children.push_back(withWirelessPasswords(codedChildren[index],
                                                     fmt::format("{}/{}", place, index), taken));
        }
        put(restored.fields, "subcomponents", std::move(children));
    }
    return restored;
}

/// Entries of the form {"component": …}, each component changed by `change` with its place.
template <typename Change>
Array changingComponents(const Array& entries, std::string_view list, Change&& change) {
    Array changed;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Value& entry = entries[index];
        if (!entry.is(Value::Kind::Dictionary)) {
            changed.push_back(entry);
            continue;
        }
        Dictionary fields = entry.dictionary();
        const Value component = lookUp(fields, PVWindowsComponentEntry::componentKey);
        put(fields, PVWindowsComponentEntry::componentKey,
            change(component, fmt::format("{}/{}", list, index)));
        changed.emplace_back(std::move(fields));
    }
    return changed;
}

Array strippedEntries(const Array& entries, std::string_view list, Dictionary& taken) {
    return changingComponents(entries, list, [&](const Value& component, const std::string& place) {
        return withoutWirelessPasswords(component, place, taken);
    });
}

Array restoredEntries(const Array& entries, std::string_view list, const Value& taken) {
    return changingComponents(entries, list, [&](const Value& component, const std::string& place) {
        return withWirelessPasswords(component, place, taken);
    });
}

std::string userList(std::size_t user) {
    return fmt::format("users/{}", user);
}

} // namespace

// One chosen component

Value PVWindowsComponentEntry::toValue() const {
    Dictionary fields;
    if (component)
        put(fields, componentKey, component->toValue());
    put(fields, diskNameKey, diskName);
    return fields;
}

std::optional<PVWindowsComponentEntry> PVWindowsComponentEntry::fromValue(const Value& value) {
    auto component = PVWindowsComponent::fromValue(value[componentKey]);
    if (!component)
        return std::nullopt;
    return PVWindowsComponentEntry{std::move(component), value[diskNameKey].asString()};
}

// The request

Request::PVWindowsMigrationRequest() {
    type.set(PVRequestType::Windows);
}

std::shared_ptr<Request> Request::create() {
    std::shared_ptr<Request> request(new Request);
    request->attachSaveMonitors();
    return request;
}

Dictionary Request::exportQPCDict() const {
    Dictionary fields = PVMigrationRequest::exportQPCDict();
    put(fields, destinationPathKey, destinationPath.get());
    put(fields, systemComponentsKey, valuesOf(systemComponentDicts()));
    put(fields, otherDiskComponentsKey, valuesOf(otherDiskComponentDicts()));
    put(fields, copiesCustomFilesKey, copiesCustomFiles.get());
    return fields;
}

void Request::importQPCDict(const Value& dictionary) {
    PVMigrationRequest::importQPCDict(dictionary);
    destinationPath.set(dictionary[destinationPathKey].asString());
    setSystemComponentDicts(entriesOf(dictionary[systemComponentsKey]));
    setOtherDiskComponentDicts(entriesOf(dictionary[otherDiskComponentsKey]));
    copiesCustomFiles.set(dictionary[copiesCustomFilesKey].isTrue());
}

void Request::encodeFields(Dictionary& fields) const {
    PVMigrationRequest::encodeFields(fields);
    Dictionary taken;
    put(fields, destinationPathKey, destinationPath.get());
    put(fields, systemComponentsKey,
        strippedEntries(valuesOf(systemComponentDicts()), systemComponentsKey, taken));
    put(fields, otherDiskComponentsKey,
        strippedEntries(valuesOf(otherDiskComponentDicts()), otherDiskComponentsKey, taken));
    put(fields, copiesCustomFilesKey, copiesCustomFiles.get());
}

Result<void> Request::decodeFields(const Value& fields) {
    TRY(PVMigrationRequest::decodeFields(fields));
    destinationPath.set(fields[destinationPathKey].asString());
    setSystemComponentDicts(entriesOf(fields[systemComponentsKey]));
    setOtherDiskComponentDicts(entriesOf(fields[otherDiskComponentsKey]));
    copiesCustomFiles.set(fields[copiesCustomFilesKey].isTrue());
    return {};
}

Array Request::securitySanitizedUsers() const {
    Array users = PVMigrationRequest::securitySanitizedUsers();
    Dictionary taken;
    for (std::size_t index = 0; index < users.size(); ++index) {
        if (!users[index].is(Value::Kind::Dictionary))
            continue;
        Dictionary entry = users[index].dictionary();
        if (const Value& selected = lookUp(entry, selectedComponentsKey);
            selected.is(Value::Kind::Array)) {
            put(entry, selectedComponentsKey,
                strippedEntries(selected.array(), userList(index), taken));
            users[index] = std::move(entry);
        }
    }
    return users;
}

// The same stripping as the archive's, keeping only what it took out.
Value Request::additionalSecrets() const {
    Dictionary taken;
    const std::vector<PVUserEntry> entries = userEntries();
    for (std::size_t index = 0; index < entries.size(); ++index)
        (void)strippedEntries(entries[index].selectedComponents, userList(index), taken);
    (void)strippedEntries(valuesOf(systemComponentDicts()), systemComponentsKey, taken);
    (void)strippedEntries(valuesOf(otherDiskComponentDicts()), otherDiskComponentsKey, taken);
    return taken;
}

void Request::restoreAdditionalSecrets(const Value& secrets) {
    if (secrets.dictionary().empty())
        return;
    const std::vector<PVSharedUserEntry> entries = usersToTransfer();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        entries[index]->with([&](PVUserEntry& entry) {
            entry.selectedComponents =
                restoredEntries(entry.selectedComponents, userList(index), secrets);
        });
    }
    setSystemComponentDicts(
        entriesOf(restoredEntries(valuesOf(systemComponentDicts()), systemComponentsKey, secrets)));
    setOtherDiskComponentDicts(entriesOf(
        restoredEntries(valuesOf(otherDiskComponentDicts()), otherDiskComponentsKey, secrets)));
}

std::string Request::description() const {
    std::string text = "\n\n=== Portavo Request ===\n\n";
    text += fmt::format("Destination: {}\n\n", destinationPath.get().value_or("none"));
    const std::vector<PVUserEntry> entries = userEntries();
    text += fmt::format("{} user(s) to Migrate : \n", entries.size());
    for (const PVUserEntry& entry : entries) {
        text += fmt::format("{} ({})\n", entry.newLongName.value_or(""),
                            entry.newShortName.value_or(""));
        for (const Value& selected : entry.selectedComponents) {
            // Only the component's description: its attributes may hold passwords.
            const auto component =
                PVWindowsComponent::fromValue(selected[PVWindowsComponentEntry::componentKey]);
            text += fmt::format("\t{}", component ? component->description() : "none");
        }
    }
    text += "\n\nSystem-level folders:";
    for (const PVWindowsComponentEntry& entry : systemComponentDicts())
        text += fmt::format("\t{}", entry.component->localizedDescription().value_or(""));
    for (const PVWindowsComponentEntry& entry : otherDiskComponentDicts()) {
        text += fmt::format("\nDisk '{}': {}", entry.diskName.value_or(""),
                            entry.component->localizedDescription().value_or(""));
    }
    if (copiesCustomFiles.get())
        text += "Migrates Custom Files\n";
    text += "\n================================\n\n";
    return text;
}

} // namespace portavo
