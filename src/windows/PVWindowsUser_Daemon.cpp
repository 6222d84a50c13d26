#include "windows/PVWindowsUser_Daemon.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "platform/directory/AccountName.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"
#include "service/protocol/PVPropertyTable.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <random>

namespace portavo {
namespace {

namespace Keys = PVWindowsSystemProfileKeys;
namespace Attributes = PVWindowsUserAttributeKeys;

constexpr std::size_t pictureSizeLimit = std::size_t{8} << 20;

/// This computer's stock pictures as they are now. A user asks once, when first pictured, and a
/// daemon that lives through several migrations must not offer files that have gone since.
std::vector<Path> stockPictures() {
    std::vector<Path> found;
    if (!files::exists(Path(PVUserPicturesFolder)))
        return found;
    files::Walker walker{Path(PVUserPicturesFolder).asFolder()};
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->visit != files::Walker::Visit::Item)
            continue;
        if (entry->error) {
            PVLogging::error("Could not get regular file status for file: {}: {}", entry->path,
                             entry->error->description());
            continue;
        }
        if (entry->status.isFile())
            found.push_back(entry->path);
    }
    return found;
}

/// What the platform makes of a name for an account: no accents, and then only lower-case
/// letters, digits and "_". A name of digits alone would read as a user id.
std::string generatedShortName(std::string_view text) {
    std::string name = accountName::generate(text::withoutDiacritics(text));
    if (!name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
        name = "user" + name;
    return name;
}

/// The short names given so far, by PC name.
Guarded<std::map<std::string, std::string, std::less<>>>& shortNameMemo() {
    static auto& memo = *new Guarded<std::map<std::string, std::string, std::less<>>>;
    return memo;
}

} // namespace

std::shared_ptr<PVWindowsUser_Daemon> PVWindowsUser_Daemon::create(const Value& dictionary) {
    if (!dictionary.is(Value::Kind::Dictionary))
        return nullptr;
    return std::shared_ptr<PVWindowsUser_Daemon>(new PVWindowsUser_Daemon(dictionary.dictionary()));
}

PVWindowsUser_Daemon::PVWindowsUser_Daemon(const Dictionary& dictionary) {
    for (const Value& entry : lookUp(dictionary, Keys::components).array()) {
        if (auto component = PVWindowsComponent::profileWithDictionary(entry))
            m_components.push_back(std::move(component));
    }
    setName(lookUp(dictionary, Keys::shortName).asString().value_or(""));
    setFullName(lookUp(dictionary, Keys::longName).asString().value_or(""));
    if (const Value& attributes = lookUp(dictionary, Keys::attributes);
        attributes.is(Value::Kind::Dictionary))
        m_attributes = attributes.dictionary();
    addComponentsToDictionary(m_components);
}

void PVWindowsUser_Daemon::addComponentsToDictionary(
    const std::vector<std::shared_ptr<PVWindowsComponent>>& list) {
    for (const auto& component : list) {
        if (const auto identifier = component->identifier())
            m_componentDictionary.emplace(*identifier, component);
        addComponentsToDictionary(component->subcomponents());
    }
}

std::shared_ptr<PVWindowsComponent>
PVWindowsUser_Daemon::componentForIdentifier(std::int64_t identifier) const {
    const auto found = m_componentDictionary.find(identifier);
    return found == m_componentDictionary.end() ? nullptr : found->second;
}

// The account

bool PVWindowsUser_Daemon::canTransfer() const {
    return lookUp(m_attributes, Attributes::canTransfer).isTrue();
}

bool PVWindowsUser_Daemon::isAdminUser() const {
    return lookUp(m_attributes, Attributes::admin).isTrue();
}

std::optional<std::string> PVWindowsUser_Daemon::windowsSID() const {
    return lookUp(m_attributes, Attributes::sid).asString();
}

std::optional<std::string> PVWindowsUser_Daemon::windowsHomeDirectoryPath() const {
    return lookUp(m_attributes, Attributes::homeDirectoryPath).asString();
}

std::optional<std::uint64_t> PVWindowsUser_Daemon::homeDirSize() const {
    std::call_once(m_sizeOnce, [this] {
        std::uint64_t total = 0;
        for (const auto& component : m_components)
            total += component->size().value_or(0);
        m_cachedHomeDirSize = total;
    });
    return m_cachedHomeDirSize;
}

std::optional<Data> PVWindowsUser_Daemon::accountPictureData() const {
    if (auto own = lookUp(m_attributes, Attributes::image).asData())
        return own;
    return m_randomPictureData.with([](std::optional<Data>& picture) {
        if (!picture)
            picture = randomImageData();
        return picture;
    });
}

std::optional<Data> PVWindowsUser_Daemon::randomImageData() {
    const std::vector<Path> pictures = stockPictures();
    if (pictures.empty()) {
        PVLogging::error("No user pictures found.");
        return std::nullopt;
    }
    static Guarded<std::mt19937> generator{std::mt19937(std::random_device()())};
    const std::size_t chosen = generator.with([&](std::mt19937& random) {
        return std::uniform_int_distribution<std::size_t>(0, pictures.size() - 1)(random);
    });
    auto bytes = files::read(pictures[chosen], pictureSizeLimit);
    return bytes ? std::optional(Data{std::move(*bytes)}) : std::nullopt;
}

std::optional<std::string>
PVWindowsUser_Daemon::validAndUniqueDralShortnameFromShortname(std::string_view pcName) {
    return shortNameMemo().with([&](auto& memo) -> std::optional<std::string> {
        if (auto known = memo.find(pcName); known != memo.end())
            return known->second;

        std::string base = generatedShortName(pcName);
        if (base.empty())
            base = generatedShortName(text::withoutDiacritics(text::latinTransliterated(pcName)));
        if (base.empty() || !accountName::isValid(base))
            return std::nullopt;

        // Two PC names such as "José" and "Jose" must not share an account.
        const auto taken = [&](const std::string& name) {
            return std::ranges::any_of(memo,
                                       [&](const auto& given) { return given.second == name; }) ||
                   accountName::isTaken(name);
        };
        std::string name = base;
        for (int suffix = 2; taken(name); ++suffix)
            name = fmt::format("{}{}", base, suffix);
        memo.emplace(std::string(pcName), name);
        return name;
    });
}

// Forms

std::string PVWindowsUser_Daemon::description() const {
    return fmt::format("{} ({}, SID {})", name(), fullName(), windowsSID().value_or("none"));
}

Dictionary PVWindowsUser_Daemon::dictionaryRepresentation(bool sanitized) const {
    Array components;
    for (const auto& component : m_components)
        components.emplace_back(component->dictionaryRepresentation(sanitized));
    Dictionary form{{std::string(Keys::shortName), name()},
                    {std::string(Keys::longName), fullName()},
                    {std::string(Keys::components), std::move(components)}};
    // Sanitized, without the cloud settings' password or any other that the agent put in.
    put(form, Keys::attributes,
        sanitized ? withPasswordsMasked(m_attributes) : Value(m_attributes));
    return form;
}

std::optional<PVProperty> PVWindowsUser_Daemon::property(std::string_view key) {
    using User = PVWindowsUser_Daemon;
    static const PVPropertyTable<User> table{
        {"canTransfer", &User::canTransfer},
        {"windowsSID", &User::windowsSID},
        {"windowsHomeDirectoryPath", &User::windowsHomeDirectoryPath},
        {"accountPictureData", &User::accountPictureData},
        {"components",
         [](User& user) {
             Array coded;
             for (const auto& component : user.components())
                 coded.push_back(component->toValue());
             return coded;
         }},
    };
    auto own = table.find(*this, key);
    return own ? own : PVUser_Daemon::property(key);
}

} // namespace portavo
