#include "paths/PVPaths.h"
#include "paths/PVPathsCache.h"
#include "paths/settings/PVConfMigrator.h"
#include "platform/base/Exception.h"
#include "platform/base/Lzma.h"
#include "platform/base/text/Text.h"
#include "platform/disks/DLManager.h"
#include "platform/system/processes/Environment.h"
#include "platform/system/root/SystemVersion.h"
#include "utils/PVLogging.h"

// The database is an LZMA stream of records: a little-endian mask of 64 bits that tells which
// releases have the path, then the path and a NUL.

namespace portavo {

namespace {

constexpr std::size_t maskLength = 8;

[[noreturn]] void raise(const std::string& reason) {
    throw Exception("FallbackSystemFiles", reason);
}

/// The installer runs from an image, whose resources lie on the outermost volume around it.
std::optional<Path> databaseOfInstaller() {
    const DLDisks enclosing = DLManager::shared()->enclosingDisks();
    if (enclosing.size() != 1 && enclosing.size() != 2)
        return std::nullopt;
    if (const auto mountPoint = enclosing.back()->mountPoint()) {
        Path database = *mountPoint / "System/Library/PrivateFrameworks/Portavo.framework/"
                                      "Resources/MigrationData/FallbackSystemFiles";
        if (files::exists(database))
            return database;
    }
    raise("Could not locate FallbackSystemFiles in outer DMG");
}

/// Minor version 5 has bit 0. The bit is a signed 32-bit number, so the last fills the upper half.
std::uint64_t maskOfRelease(std::string_view release) {
    const auto components = text::split(release, ".");
    if (components.size() < 2)
        raise(fmt::format("Database does not contain data for {} release!", release));
    const auto shift = (static_cast<std::uint64_t>(text::leadingInteger(components[1])) - 5) % 32;
    return static_cast<std::uint64_t>(static_cast<std::int32_t>(1U << shift));
}

std::uint64_t littleEndian(std::string_view bytes) {
    std::uint64_t number = 0;
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte)
        number = number << 8 | static_cast<unsigned char>(*byte);
    return number;
}

Result<std::string> readDatabase() {
    const auto location = PVPaths::fallbackSystemFileDataLocation();
    return location ? lzma::decompress(TRY(files::read(*location))) : std::string();
}

} // namespace

std::optional<Path> PVPaths::fallbackSystemFileDataLocation() {
    if (Path own = PVConfMigrator::confMigratorDirectory() / "FallbackSystemFiles";
        files::exists(own))
        return own;
    if (environment::get("__OSINSTALL_ENVIRONMENT"))
        return databaseOfInstaller();
    raise("Could not locate FallbackSystemFiles in MigrationData");
}

PathSet PVPaths::fallbackSystemFilesForRelease(std::string_view release) {
    const std::uint64_t releaseMask = maskOfRelease(release);
    const auto database = readDatabase();
    if (!database)
        raise(database.error().description());

    PathSet paths;
    std::size_t records = 0;
    for (std::string_view rest = *database; rest.size() >= maskLength; ++records) {
        const std::uint64_t mask = littleEndian(rest.substr(0, maskLength));
        rest.remove_prefix(maskLength);
        const std::string_view path = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(path.size() + 1, rest.size()));
        if (!path.empty() && (mask & releaseMask) == releaseMask)
            paths.insert(path);
    }
    PVLogging::info("FallbackSystemFiles: Processed {} paths, {} apply to {}", records,
                    paths.size(), release);
    return paths;
}

SharedPathSet PVPaths::fallbackSystemFiles() const {
    const PVPathsCache::Key<PathSet> key{systemFilesFromReceiptsKey};
    if (auto cached = m_cache->cacheDataForKey(key))
        return cached;

    const std::string release = SystemVersion::running().productVersion;
    auto paths = std::make_shared<const PathSet>(fallbackSystemFilesForRelease(release));
    if (paths->empty())
        raise(fmt::format("Database does not contain data for {} release!", release));
    m_cache->setCacheData(paths, key);
    return paths;
}

} // namespace portavo
