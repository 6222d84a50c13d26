#include "windows/PVWindowsComponent.h"

#include "platform/base/Format.h"
#include "platform/base/text/Localization.h"

#include <algorithm>
#include <array>

namespace portavo {
namespace {

using Type = PVWindowsComponentType;
namespace Keys = PVWindowsSystemProfileKeys;

/// How a type is named and shown. The display name is the key's text, with the component's name
/// in it where `nameInKey` is set; without a key it is `literal`, or the component's name.
struct TypeInfo {
    std::string_view profileName;
    std::string_view displayString;
    std::string_view key;
    bool nameInKey = false;
    std::string_view literal{};
    /// Empty for the fallback.
    std::string_view icon{};
};

constexpr std::array<TypeInfo, 20> types{{
    {"", "Unknown", "", false, "Component"},
    {"Documents", "Documents", "USER_CHOICE_MIGRATE_DOCUMENTS", false, {}, "folder.documents"},
    {"Music", "Music", "USER_CHOICE_MIGRATE_MUSIC", false, {}, "folder.music"},
    {"Pictures", "Pictures", "USER_CHOICE_MIGRATE_PICTURES", false, {}, "folder.pictures"},
    {"Movies", "Movies", "USER_CHOICE_MIGRATE_MOVIES", false, {}, "folder.movies"},
    {"Desktop", "Desktop", "USER_CHOICE_MIGRATE_DESKTOP", false, {}, "folder.desktop"},
    {"Downloads", "Downloads", "USER_CHOICE_MIGRATE_DOWNLOADS", false, {}, "folder.downloads"},
    {"UsersShared", "Shared Users", "USER_CHOICE_MIGRATE_USERS_SHARED", false, {}, "folder.group"},
    {"FolderGrouping", "Folder Grouping", "", false, {}, "folder.generic"},
    {"OtherFiles", "Other Files", "USER_CHOICE_MIGRATE_OTHER_FILES"},
    {"MailAccount", "Mail Account", ""},
    {"MailAccounts", "Mail Accounts", "USER_CHOICE_MIGRATE_MAIL_ACCOUNTS", false, {}, "app.mail"},
    {"Contacts", "Contacts", "USER_CHOICE_MIGRATE_CONTACTS", false, {}, "app.contacts"},
    {"Bookmarks", "Bookmarks", "USER_CHOICE_MIGRATE_BOOKMARKS", false, {}, "app.browser"},
    {"CalendarSets", "Calendar Sets", "USER_CHOICE_MIGRATE_CALENDARS", false, {}, "app.calendar"},
    {"CalendarSet", "Calendar Set", "CALENDARS_FROM_X", true},
    {"UserSettings",
     "User Settings",
     "USER_CHOICE_MIGRATE_USER_SETTINGS",
     false,
     {},
     "app.settings"},
    {"OtherDisk", "Other Disk", "FILES_FROM_X", true, {}, "disk.internal"},
    {"ReminderLists",
     "Reminder Lists",
     "USER_CHOICE_MIGRATE_REMINDERS",
     false,
     {},
     "app.reminders"},
    {"ReminderList", "Reminder List", "REMINDERS_FROM_X", true},
}};

const TypeInfo* infoOf(Type type) {
    const auto value = static_cast<std::int64_t>(type);
    return value >= 0 && value < std::ssize(types) ? &types[static_cast<std::size_t>(value)]
                                                   : nullptr;
}

constexpr std::string_view auxiliaryUidlsKey = "AuxiliaryUidls";
constexpr std::string_view passwordKey = "Password";

/// What a coded component's attributes may hold: strings, numbers, arrays and dictionaries.
bool isCodableAttribute(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::String:
    case Value::Kind::Bool:
    case Value::Kind::Integer:
    case Value::Kind::Unsigned:
    case Value::Kind::Real:
        return true;
    case Value::Kind::Array:
        return std::ranges::all_of(value.array(), isCodableAttribute);
    case Value::Kind::Dictionary:
        return std::ranges::all_of(
            value.dictionary(), [](const auto& entry) { return isCodableAttribute(entry.second); });
    default:
        return false;
    }
}

std::optional<Dictionary> dictionaryOf(const Value& value) {
    return value.is(Value::Kind::Dictionary) ? std::optional(value.dictionary()) : std::nullopt;
}

std::string shown(const std::optional<std::int64_t>& number) {
    return number ? fmt::format("{}", *number) : "none";
}

std::string shown(const std::optional<std::uint64_t>& number) {
    return number ? fmt::format("{}", *number) : "none";
}

} // namespace

Value withPasswordsMasked(const Value& value) {
    if (value.is(Value::Kind::Dictionary)) {
        Dictionary masked;
        for (const auto& [key, entry] : value.dictionary())
            masked.emplace(key, key == passwordKey ? Value("*") : withPasswordsMasked(entry));
        return masked;
    }
    if (value.is(Value::Kind::Array)) {
        Array masked;
        for (const Value& member : value.array())
            masked.push_back(withPasswordsMasked(member));
        return masked;
    }
    return value;
}

PVWindowsComponent::PVWindowsComponent(PVWindowsComponentType type,
                                       std::optional<std::int64_t> identifier, std::string name,
                                       std::optional<std::uint64_t> size, Value image,
                                       std::optional<Dictionary> attributes)
    : m_type(type),
      m_identifier(identifier),
      m_name(std::move(name)),
      m_image(std::move(image)),
      m_attributes(std::move(attributes)),
      m_size(size) {}

PVWindowsComponentType PVWindowsComponent::componentTypeFromString(std::string_view name) {
    for (std::size_t index = 1; index < types.size(); ++index) {
        if (types[index].profileName == name)
            return static_cast<Type>(index);
    }
    return Type::Unknown;
}

std::string PVWindowsComponent::stringFromComponentType(PVWindowsComponentType type) {
    const TypeInfo* info = infoOf(type);
    return std::string(info ? info->displayString : "Documents");
}

std::shared_ptr<PVWindowsComponent>
PVWindowsComponent::profileWithDictionary(const Value& dictionary) {
    return fromProfile(dictionary, 0);
}

std::shared_ptr<PVWindowsComponent> PVWindowsComponent::fromProfile(const Value& dictionary,
                                                                    int depth) {
    if (!dictionary.is(Value::Kind::Dictionary))
        return nullptr;
    auto component = std::make_shared<PVWindowsComponent>(
        componentTypeFromString(dictionary[Keys::type].asString().value_or("")),
        dictionary[Keys::identifier].asInteger(), dictionary[Keys::name].asString().value_or(""),
        dictionary[Keys::size].asUnsigned(), dictionary[Keys::image],
        dictionaryOf(dictionary[Keys::attributes]));
    if (depth < maximumDepth) {
        for (const Value& child : dictionary[Keys::subcomponents].array()) {
            if (auto built = fromProfile(child, depth + 1))
                component->addSubcomponent(std::move(built));
        }
    }
    component->setIsContainer(dictionary[Keys::isContainer].isTrue());
    return component;
}

void PVWindowsComponent::setSubcomponents(
    std::vector<std::shared_ptr<PVWindowsComponent>> children) {
    std::erase(children, nullptr);
    m_subcomponents.set(std::move(children));
}

void PVWindowsComponent::addSubcomponent(std::shared_ptr<PVWindowsComponent> child) {
    if (child)
        m_subcomponents.with([&](auto& children) { children.push_back(std::move(child)); });
}

std::vector<std::shared_ptr<PVWindowsComponent>> PVWindowsComponent::allSubcomponents() const {
    std::vector<std::shared_ptr<PVWindowsComponent>> all;
    for (const auto& child : subcomponents()) {
        all.push_back(child);
        std::ranges::move(child->allSubcomponents(), std::back_inserter(all));
    }
    return all;
}

std::optional<std::string> PVWindowsComponent::localizedDescription() const {
    std::call_once(m_describeOnce, [this] {
        const TypeInfo* info = infoOf(m_type);
        if (!info)
            return;
        if (info->key.empty())
            m_localizedDescription = info->literal.empty() ? m_name : std::string(info->literal);
        else if (info->nameInKey)
            m_localizedDescription = localized(info->key, m_name);
        else
            m_localizedDescription = localized(info->key);
    });
    return m_localizedDescription;
}

Icon PVWindowsComponent::typeIcon() const {
    const TypeInfo* info = infoOf(m_type);
    if (info && !info->icon.empty())
        return Icon{std::string(info->icon)};
    return Icon{"folder.documents", 32};
}

Value PVWindowsComponent::image() const {
    return m_image.isNone() ? typeIcon().toValue() : m_image;
}

std::string PVWindowsComponent::description() const {
    std::string label = stringFromComponentType(m_type);
    switch (m_type) {
    case Type::FolderGrouping:
        label = fmt::format("'{}' folder", m_name);
        break;
    case Type::MailAccount:
    case Type::CalendarSet:
    case Type::OtherDisk:
        label = fmt::format("{} '{}'", label, m_name);
        break;
    default:
        break;
    }
    return fmt::format("Component < {}, id {}, size {} >", label, shown(m_identifier),
                       shown(size()));
}

Dictionary PVWindowsComponent::dictionaryRepresentation(bool sanitized) const {
    Dictionary form;
    put(form, "type", static_cast<std::int64_t>(m_type));
    put(form, "id", m_identifier);
    put(form, "name", m_name);
    if (m_attributes) {
        Dictionary attributes = *m_attributes;
        if (m_type == Type::MailAccount) {
            if (const Value& uidls = lookUp(attributes, auxiliaryUidlsKey);
                uidls.is(Value::Kind::Array)) {
                put(attributes, auxiliaryUidlsKey,
                    fmt::format("<{} auxiliary uidls>", uidls.array().size()));
            }
        }
        put(form, "attributes", sanitized ? withPasswordsMasked(attributes) : Value(attributes));
    }
    put(form, "size", size());
    const auto children = subcomponents();
    if (!children.empty()) {
        Array forms;
        for (const auto& child : children)
            forms.emplace_back(child->dictionaryRepresentation(sanitized));
        put(form, "subcomponents", std::move(forms));
    }
    if (isContainer())
        put(form, "isContainer", true);
    return form;
}

Value PVWindowsComponent::toValue() const {
    Dictionary fields;
    put(fields, "identifier", m_identifier);
    put(fields, "type", static_cast<std::int64_t>(m_type));
    put(fields, "name", m_name);
    put(fields, "size", size());
    if (m_attributes)
        put(fields, "attributes", *m_attributes);
    Array children;
    for (const auto& child : subcomponents())
        children.push_back(child->toValue());
    put(fields, "subcomponents", std::move(children));
    put(fields, "isContainer", isContainer());
    return Object{std::string(className), std::move(fields)};
}

std::shared_ptr<PVWindowsComponent> PVWindowsComponent::fromValue(const Value& value) {
    return fromObject(value, 0);
}

std::shared_ptr<PVWindowsComponent> PVWindowsComponent::fromObject(const Value& value, int depth) {
    const Object* object = value.object();
    if (!object || object->className != className)
        return nullptr;
    const Dictionary& fields = object->fields;
    // It was coded as a 32-bit number.
    const auto type = lookUp(fields, "type").asInteger();
    const Value& attributes = lookUp(fields, "attributes");
    auto component = std::make_shared<PVWindowsComponent>(
        type && std::in_range<std::int32_t>(*type) ? static_cast<Type>(*type) : Type::Unknown,
        lookUp(fields, "identifier").asInteger(), lookUp(fields, "name").asString().value_or(""),
        lookUp(fields, "size").asUnsigned(), Value(),
        isCodableAttribute(attributes) ? dictionaryOf(attributes) : std::nullopt);
    if (depth < maximumDepth) {
        for (const Value& child : lookUp(fields, "subcomponents").array()) {
            if (auto decoded = fromObject(child, depth + 1))
                component->addSubcomponent(std::move(decoded));
        }
    }
    component->setIsContainer(lookUp(fields, "isContainer").isTrue());
    return component;
}

std::shared_ptr<PVWindowsComponent> PVWindowsComponent::copy() const {
    return std::make_shared<PVWindowsComponent>(m_type, m_identifier, m_name, size(), m_image,
                                                m_attributes);
}

bool PVWindowsComponent::isEqualToXMComponent(const PVWindowsComponent& other) const {
    if (m_type != other.m_type || m_identifier != other.m_identifier || m_name != other.m_name ||
        size() != other.size() || m_attributes != other.m_attributes)
        return false;
    const auto mine = subcomponents();
    const auto theirs = other.subcomponents();
    return std::ranges::equal(mine, theirs, [](const auto& left, const auto& right) {
        return left->isEqualToXMComponent(*right);
    });
}

} // namespace portavo
