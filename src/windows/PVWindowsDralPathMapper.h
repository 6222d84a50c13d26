#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// How the PC's agent names where a file belongs: "x-migration://" domain "/" path, where the
/// domain is "."-separated components (type, specifier, subtypes) and a "." inside a component is
/// written "%2E".
inline constexpr std::string_view XMURLPrefix = "x-migration://";

// Folders below a home on this computer
inline constexpr std::string_view XMUserAppSupportDir = "Library/Application Support/XMigration";
inline constexpr std::string_view XMUserOldWindowsAppSupportDir =
    "Library/Application Support/Old Windows AppData";
inline constexpr std::string_view XMMigratedBookmarksDir = "Library/Voyagr/MigratedBookmarks";
/// The name of a disk's folder in "/Users/Shared", with the disk's name in place of "{}".
inline constexpr std::string_view XMSharedDiskDirectoryName = "Files From {}";

/// The domain types of a location.
namespace PVXMURLDomainType {
inline constexpr std::string_view user = "user";
inline constexpr std::string_view disk = "disk";
inline constexpr std::string_view shared = "shared";
} // namespace PVXMURLDomainType

inline constexpr std::string_view PVWindowsDralPathMapperDomain = "PVWindowsDralPathMapperDomain";
enum class PVWindowsDralPathMapperError : std::int64_t {
    /// The archive could not be made or written.
    ArchiveNotSaved = 100,
    /// The archive could not be read or decoded.
    ArchiveNotLoaded = 101,
};

/// Where the files that a PC's agent sends go on this computer: it turns "x-migration://"
/// locations into paths of this computer, and sends a PC user's files to the home of the account
/// made for that user. One for each PC migration; the per-user helper gets a copy.
///
/// A location is a peer's: one with a domain component "." or ".." once decoded, an empty name of
/// a user, disk, mail account or mailbox, a path component "..", or a NUL gives no path, so every
/// path stays inside the folder of its domain.
///
/// Thread-safe: a resolution and a redirection never interleave. Every folder is worked out once
/// and kept, so a later file of the same domain costs one look-up.
class PVWindowsDralPathMapper {
public:
    static constexpr std::string_view className = "PVWindowsDralPathMapper";
    static constexpr std::string_view archiveFileName = "PathMap.plist";

    /// The mapper of "PathMap.plist" in `directory`. Fails with ArchiveNotLoaded, with the reading
    /// or decoding error underneath when there is one.
    static Result<std::shared_ptr<PVWindowsDralPathMapper>>
    loadMapperFromArchiveInDirectory(const Path& directory);
    static Path pathForArchiveInDirectory(const Path& directory);

    /// "/Users/Shared/Shared Files From PC.localized/".
    static Path basePathForSharedDomain();
    /// "/Users/Shared/Files From <disk>.localized/".
    static Path basePathForDiskDomain(std::string_view diskName);
    static std::string stringByEncodingToDomainComponentString(std::string_view component);
    static std::string stringByDecodingFromDomainComponentString(std::string_view component);

    /// Empty.
    PVWindowsDralPathMapper() = default;
    /// From the dictionary form: the table under "DomainMap". Entries that are no file URL are
    /// left out.
    explicit PVWindowsDralPathMapper(const Dictionary& dictionary);

    /// {"DomainMap": the table}.
    Dictionary dictionaryRepresentation() const;
    /// Writes "PathMap.plist" into `directory`. Fails with ArchiveNotSaved.
    Result<void> saveToArchiveInDirectory(const Path& directory) const;

    // Redirection: every location of the PC user then resolves below the new base, also those
    // resolved before. Redirecting a user to the base that it has already does nothing.

    /// To "/Users/<shortName>/".
    void mapShortnameToShortname(std::string_view pcName, std::string_view shortName);
    /// To `base`, a folder of this computer.
    void mapShortnameToBasePath(std::string_view pcName, const Path& base);
    /// Exactly one of the two is given.
    void redirectShortname(std::string_view pcName, const std::optional<std::string>& shortName,
                           const std::optional<Path>& base);

    // Reading a location

    struct Location {
        /// Still encoded.
        std::vector<std::string> domainComponents;
        std::string encodedDomain;
        /// After the domain's "/"; may be empty.
        std::string path;
    };
    /// None without the prefix or without a "/" after the domain.
    static std::optional<Location> getEncodedDomainComponents(std::string_view location);

    /// The PC user's name of a "user" location, decoded; else none.
    std::optional<std::string> userShortnameForXMURLString(std::string_view location) const;
    bool isSharedFilesXMURLString(std::string_view location) const;
    /// Sets `outName` to the decoded disk name when there is one.
    bool isOtherDiskXMURLString(std::string_view location, std::string* outName = nullptr) const;

    // Resolving a location. Each gives none, with at most one log line, for a location that does
    // not resolve or that would leave its folder.

    /// The folder of the location's domain.
    std::optional<Path> pathForDomainOfXMURLString(std::string_view location);
    /// For a user's location, the place below the user's base, starting with "/"; for any other,
    /// the whole path.
    std::optional<Path> userRelativePathForXMURLString(std::string_view location);
    /// The whole path.
    std::optional<Path> pathForXMURLString(std::string_view location);
    std::optional<Path> pathForURL(std::string_view location, bool userRelative,
                                   bool domainPathOnly);

    /// The mail folder below the user's base; `subtypes` are "mail", the account and the mailbox,
    /// still encoded.
    std::optional<Path> basePathFromMailDomain(const std::vector<std::string>& subtypes,
                                               const Path& partialBase) const;
    /// The folder of a domain, from its encoded components; kept in the table.
    std::optional<Path> basePathForDomainType(std::string_view type, std::string_view specifier,
                                              const std::vector<std::string>& subtypes);

    // Secure coding: the table under "map"

    Value toValue() const;
    /// Null for anything but an object of its class. Entries that are no file URL are left out.
    static std::shared_ptr<PVWindowsDralPathMapper> fromValue(const Value& value);

    using Table = std::map<std::string, Path, std::less<>>;
    /// By encoded domain, or by type and specifier for a base: "user.ann", "user.ann.music".
    Table encodedDomainToPathMap() const;
    void setEncodedDomainToPathMap(Table table);

private:
    std::optional<Path> basePathLocked(std::string_view type, std::string_view specifier,
                                       const std::vector<std::string>& subtypes);

    mutable std::mutex m_mutex;
    Table m_table;
};

} // namespace portavo
