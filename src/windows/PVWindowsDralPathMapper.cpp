#include "windows/PVWindowsDralPathMapper.h"

#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

using Mapper = PVWindowsDralPathMapper;

constexpr std::string_view encodedDot = "%2E";
constexpr std::string_view mapKey = "map";
constexpr std::string_view domainMapKey = "DomainMap";

/// The folders of a user's subtypes below the user's base; "mail" is worked out apart.
const std::map<std::string_view, std::string>& userSubtypeFolders() {
    const auto inSupport = [](std::string_view folder) {
        return fmt::format("{}/{}", XMUserAppSupportDir, folder);
    };
    static const std::map<std::string_view, std::string> folders{
        {"file", ""},
        {"music", "Music"},
        {"movies", "Movies"},
        {"pictures", "Pictures"},
        {"documents", "Documents"},
        {"desktop", "Desktop"},
        {"downloads", "Downloads"},
        {"calendars", inSupport("Calendars")},
        {"reminders", inSupport("Reminders")},
        {"contacts", inSupport("Contacts")},
        {"bookmarks", std::string(XMMigratedBookmarksDir)},
        {"appdata", std::string(XMUserOldWindowsAppSupportDir)},
        {"meta", std::string(XMUserAppSupportDir)},
        {"settings", ""},
    };
    return folders;
}

std::string decoded(std::string_view component) {
    return Mapper::stringByDecodingFromDomainComponentString(component);
}

Mapper::Table tableOf(const Value& value) {
    Mapper::Table table;
    for (const auto& [key, entry] : value.dictionary()) {
        if (auto path = entry.asPath())
            table.emplace(key, std::move(*path));
    }
    return table;
}

Dictionary valueOf(const Mapper::Table& table) {
    Dictionary entries;
    for (const auto& [key, path] : table)
        entries.emplace(key, Value(path));
    return entries;
}

/// Whether the location names its folder by itself: no component of the domain that is "." or
/// ".." once decoded, no empty name of a user, disk, mail account or mailbox, and no ".." or NUL in
/// the path (a name cut short at a NUL would be another file's). A shared location's specifier
/// names no folder, so it may be empty.
bool staysInItsFolder(const Mapper::Location& location) {
    const std::vector<std::string>& parts = location.domainComponents;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::string name = decoded(parts[index]);
        const bool namesAFolder =
            index == 1 ? decoded(parts[0]) != PVXMURLDomainType::shared : index >= 3;
        if (name == "." || name == ".." || name.contains('\0') || name.contains('/') ||
            (namesAFolder && name.empty()))
            return false;
    }
    if (location.path.contains('\0'))
        return false;
    const auto pathParts = text::split(location.path, "/");
    return std::ranges::find(pathParts, "..") == pathParts.end();
}

} // namespace

// The names of things

Path Mapper::pathForArchiveInDirectory(const Path& directory) {
    return directory / Path(archiveFileName);
}

Path Mapper::basePathForSharedDomain() {
    return "/Users/Shared/Shared Files From PC.localized/";
}

Path Mapper::basePathForDiskDomain(std::string_view diskName) {
    return Path(fmt::format("/Users/Shared/{}.localized/",
                            text::substitute(XMSharedDiskDirectoryName, {std::string(diskName)})));
}

std::string Mapper::stringByEncodingToDomainComponentString(std::string_view component) {
    return text::replaceAll(component, ".", encodedDot);
}

std::string Mapper::stringByDecodingFromDomainComponentString(std::string_view component) {
    return text::replaceAll(component, encodedDot, ".");
}

// Forms

Mapper::PVWindowsDralPathMapper(const Dictionary& dictionary)
    : m_table(tableOf(lookUp(dictionary, domainMapKey))) {}

Dictionary Mapper::dictionaryRepresentation() const {
    return {{std::string(domainMapKey), valueOf(encodedDomainToPathMap())}};
}

Value Mapper::toValue() const {
    return Object{std::string(className),
                  {{std::string(mapKey), valueOf(encodedDomainToPathMap())}}};
}

std::shared_ptr<Mapper> Mapper::fromValue(const Value& value) {
    const Object* object = value.object();
    if (!object || object->className != className)
        return nullptr;
    auto mapper = std::make_shared<Mapper>();
    mapper->m_table = tableOf(lookUp(object->fields, mapKey));
    return mapper;
}

Mapper::Table Mapper::encodedDomainToPathMap() const {
    std::lock_guard lock(m_mutex);
    return m_table;
}

void Mapper::setEncodedDomainToPathMap(Table table) {
    std::lock_guard lock(m_mutex);
    m_table = std::move(table);
}

Result<void> Mapper::saveToArchiveInDirectory(const Path& directory) const {
    if (auto written = archive::write(pathForArchiveInDirectory(directory), toValue()); !written) {
        return fail(Error(PVWindowsDralPathMapperDomain,
                          PVWindowsDralPathMapperError::ArchiveNotSaved,
                          "The map of the PC's locations could not be saved.")
                        .causedBy(written.error()));
    }
    return {};
}

Result<std::shared_ptr<Mapper>> Mapper::loadMapperFromArchiveInDirectory(const Path& directory) {
    const Error notLoaded(PVWindowsDralPathMapperDomain,
                          PVWindowsDralPathMapperError::ArchiveNotLoaded,
                          "The map of the PC's locations could not be read.");
    const Path file = pathForArchiveInDirectory(directory);
    if (!files::exists(file))
        return fail(notLoaded);
    auto root = archive::read(file, {std::string(className)});
    if (!root)
        return fail(notLoaded.causedBy(root.error()));
    auto mapper = fromValue(*root);
    if (!mapper)
        return fail(
            notLoaded.causedBy(Error(PlatformError::Malformed, "The archive holds no map.")));
    return mapper;
}

// Redirection

void Mapper::mapShortnameToShortname(std::string_view pcName, std::string_view shortName) {
    redirectShortname(pcName, std::string(shortName), std::nullopt);
}

void Mapper::mapShortnameToBasePath(std::string_view pcName, const Path& base) {
    redirectShortname(pcName, std::nullopt, base);
}

void Mapper::redirectShortname(std::string_view pcName, const std::optional<std::string>& shortName,
                               const std::optional<Path>& base) {
    const std::string userKey = fmt::format("{}.{}", PVXMURLDomainType::user,
                                            stringByEncodingToDomainComponentString(pcName));
    const std::string below = userKey + ".";
    const Path newBase =
        shortName ? Path(fmt::format("/Users/{}/", *shortName)) : base.value_or(Path()).asFolder();

    std::lock_guard lock(m_mutex);
    // The copier redirects a PC user without an account at each of that user's files.
    if (const auto current = m_table.find(userKey);
        current != m_table.end() && current->second == newBase)
        return;
    for (auto entry = m_table.begin(); entry != m_table.end();) {
        if (entry->first == userKey || entry->first.starts_with(below)) {
            PVLogging::info("Redirecting cache path {}: {}", entry->first, entry->second);
            entry = m_table.erase(entry);
        } else {
            ++entry;
        }
    }
    PVLogging::info("Base for {} is now {}", userKey, newBase);
    m_table[userKey] = newBase;
}

// Reading a location

std::optional<Mapper::Location> Mapper::getEncodedDomainComponents(std::string_view location) {
    if (!location.starts_with(XMURLPrefix))
        return std::nullopt;
    const std::string_view rest = location.substr(XMURLPrefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    Location parsed;
    parsed.encodedDomain = std::string(rest.substr(0, slash));
    parsed.domainComponents = text::split(parsed.encodedDomain, ".");
    parsed.path = std::string(rest.substr(slash + 1));
    return parsed;
}

std::optional<std::string> Mapper::userShortnameForXMURLString(std::string_view location) const {
    const auto parsed = getEncodedDomainComponents(location);
    if (!parsed || parsed->domainComponents.size() < 2 ||
        decoded(parsed->domainComponents[0]) != PVXMURLDomainType::user)
        return std::nullopt;
    return decoded(parsed->domainComponents[1]);
}

bool Mapper::isSharedFilesXMURLString(std::string_view location) const {
    const auto parsed = getEncodedDomainComponents(location);
    return parsed && !parsed->domainComponents.empty() &&
           decoded(parsed->domainComponents[0]) == PVXMURLDomainType::shared;
}

bool Mapper::isOtherDiskXMURLString(std::string_view location, std::string* outName) const {
    const auto parsed = getEncodedDomainComponents(location);
    if (!parsed || parsed->domainComponents.size() < 2 ||
        decoded(parsed->domainComponents[0]) != PVXMURLDomainType::disk)
        return false;
    if (outName)
        *outName = decoded(parsed->domainComponents[1]);
    return true;
}

// Resolving a location

std::optional<Path> Mapper::pathForDomainOfXMURLString(std::string_view location) {
    return pathForURL(location, false, true);
}

std::optional<Path> Mapper::userRelativePathForXMURLString(std::string_view location) {
    return pathForURL(location, true, false);
}

std::optional<Path> Mapper::pathForXMURLString(std::string_view location) {
    return pathForURL(location, false, false);
}

std::optional<Path> Mapper::pathForURL(std::string_view location, bool userRelative,
                                       bool domainPathOnly) {
    if (!location.starts_with(XMURLPrefix)) {
        PVLogging::verbose("Error: not an XMURL: {}", location);
        return std::nullopt;
    }
    const auto parsed = getEncodedDomainComponents(location);
    if (!parsed) {
        PVLogging::error("{}: Invalid URL: {}", className, location);
        return std::nullopt;
    }
    const std::vector<std::string>& components = parsed->domainComponents;
    if (components.size() < 3) {
        PVLogging::error("{}: Incomplete URL domain: {}", className, text::join(components, ", "));
        return std::nullopt;
    }
    // The agent names the files; none of its names may lead out of the folder of its domain.
    if (!staysInItsFolder(*parsed)) {
        PVLogging::error("{}: Refused URL that leaves its folder: {}", className, location);
        return std::nullopt;
    }

    std::lock_guard lock(m_mutex);
    std::optional<Path> folder;
    if (auto found = m_table.find(parsed->encodedDomain); found != m_table.end()) {
        folder = found->second;
    } else {
        folder = basePathLocked(components[0], components[1],
                                {components.begin() + 2, components.end()});
        if (!folder)
            return std::nullopt;
    }
    m_table[parsed->encodedDomain] = *folder;
    if (domainPathOnly)
        return folder;

    Path full = *folder / Path(parsed->path);
    if (!userRelative || decoded(components[0]) != PVXMURLDomainType::user)
        return full;
    const auto base = m_table.find(fmt::format("{}.{}", components[0], components[1]));
    if (base == m_table.end() || !full.isAtOrBelow(base->second))
        return full;
    const std::string relative =
        full.string().substr(base->second.withoutTrailingSlash().string().size());
    return Path(relative.empty() ? "/" : relative);
}

std::optional<Path> Mapper::basePathFromMailDomain(const std::vector<std::string>& subtypes,
                                                   const Path& partialBase) const {
    if (subtypes.size() != 3)
        return std::nullopt;
    return partialBase / Path(fmt::format("{}/MailAccount/{}/{}/", XMUserAppSupportDir,
                                          decoded(subtypes[1]), decoded(subtypes[2])));
}

std::optional<Path> Mapper::basePathForDomainType(std::string_view type, std::string_view specifier,
                                                  const std::vector<std::string>& subtypes) {
    std::lock_guard lock(m_mutex);
    return basePathLocked(type, specifier, subtypes);
}

std::optional<Path> Mapper::basePathLocked(std::string_view type, std::string_view specifier,
                                           const std::vector<std::string>& subtypes) {
    const std::string domainType = decoded(type);
    const std::string name = decoded(specifier);
    const std::string subtype = subtypes.empty() ? std::string() : decoded(subtypes[0]);
    const std::string key = fmt::format("{}.{}", type, specifier);

    auto found = m_table.find(key);
    if (found == m_table.end()) {
        std::optional<Path> base;
        if (domainType == PVXMURLDomainType::user)
            base = Path(fmt::format("/Users/{}/", name));
        else if (domainType == PVXMURLDomainType::disk)
            base = basePathForDiskDomain(name);
        else if (domainType == PVXMURLDomainType::shared)
            base = basePathForSharedDomain();
        if (!base) {
            PVLogging::error("Unknown URL domain type: {}", domainType);
            return std::nullopt;
        }
        found = m_table.emplace(key, *base).first;
    }
    const Path& base = found->second;

    const auto unknownSubtype = [&] {
        PVLogging::error("Unknown URL subtype: {}.{}.{}", domainType, name, subtype);
        return std::nullopt;
    };
    if (domainType == PVXMURLDomainType::user) {
        if (subtype == "mail")
            return basePathFromMailDomain(subtypes, base);
        const auto folder = userSubtypeFolders().find(subtype);
        if (folder == userSubtypeFolders().end())
            return unknownSubtype();
        return folder->second.empty() ? base : (base / Path(folder->second)).asFolder();
    }
    if (domainType == PVXMURLDomainType::disk || domainType == PVXMURLDomainType::shared) {
        if (subtype != "file")
            return unknownSubtype();
        return base;
    }
    PVLogging::error("Unknown URL domain: {}.{}.{}", domainType, name, subtype);
    return std::nullopt;
}

} // namespace portavo
