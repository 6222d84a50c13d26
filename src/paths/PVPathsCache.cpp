/*
 * Holds two maps under one lock: results of various types that stay in memory, and lists of paths
 * that also go to a file on the source. The constructor fills the second map from that file if its
 * owner, version stamp and contents pass. Later changes stay in memory until saveCaches() writes
 * the lists back. The flag isSaved links the two: loading and saving set it, and a new persistent
 * list clears it.
 */
#include "paths/PVPathsCache.h"

#include "paths/settings/PVConfMigrator.h"
#include "platform/base/Exception.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/PackedPaths.h"
#include "platform/system/processes/Process.h"
#include "platform/system/root/SystemVersion.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

// Raise it when the form of the stored lists changes: a file stamped 1 then fails the comparison
// in readTrustedFile() and is deleted on load.
constexpr int cacheVersion = 1;

/// What a file must state for its lists to hold for this run.
Dictionary versionStamp() {
    // These keys share the file's top level with the lists and are skipped on reading, so no
    // persistent list may bear one of these names.
    return {{"CacheVersion", cacheVersion},
            {"ProductBuildVersion", SystemVersion::running().buildVersion},
            {"MigrationDataVersion", PVConfMigrator::migrationDataVersion()}};
}

Path locationBelow(const Path& systemRoot) {
    return (systemRoot / PVPathsCacheLocation).clamped();
}

/// One element for each of a system's files would take longer to decode than its receipts do.
Data packed(const PathSet& paths) {
    return {packPaths(paths)};
}

// An empty set is a valid result; nullopt means that the value is no data or does not unpack.
std::optional<PathSet> pathsIn(const Value& list) {
    const auto data = list.asData();
    auto paths = data ? unpackPaths(data->bytes) : std::nullopt;
    if (!paths)
        return std::nullopt;
    return PathSet(std::move_iterator(paths->begin()), std::move_iterator(paths->end()));
}

void requireDataAndKey(const void* data, std::string_view key) {
    if (!data || key.empty())
        throw Exception("InvalidArgumentException", "Data or key is nil.");
}

} // namespace

PVPathsCache::PVPathsCache(const std::optional<Path>& systemRoot) {
    if (!systemRoot)
        return;
    m_cacheLocation = locationBelow(*systemRoot);
    loadCacheFromDisk();
}

void PVPathsCache::deleteCacheForSystemRoot(const Path& systemRoot) {
    (void)files::remove(locationBelow(systemRoot));
}

void PVPathsCache::loadCacheFromDisk() {
    if (!files::isPresent(*m_cacheLocation))
        return;
    if (auto lists = readTrustedFile())
        m_state.set({.persistentCache = *std::move(lists), .isSaved = true});
    else
        (void)files::remove(*m_cacheLocation);
}

std::optional<PVPathsCache::PersistentLists> PVPathsCache::readTrustedFile() const {
    const auto status = files::status(*m_cacheLocation);
    // Only a regular file of user 0 and group 0 is read, since its lists take precedence over
    // those in memory.
    if (!status || !status->isFile() || status->owner != files::Owner{0, 0})
        return std::nullopt;

    const auto bytes = files::read(*m_cacheLocation);
    if (!bytes) {
        PVLogging::error("Unable to unarchive cache file at {}: {}", m_cacheLocation,
                         bytes.error());
        return std::nullopt;
    }
    const auto root = archive::decode(*bytes, {});
    if (!root) {
        PVLogging::error("Error loading cache: {}", root.error());
        return std::nullopt;
    }

    const Dictionary stamp = versionStamp();
    if (!std::ranges::all_of(
            stamp, [&](const auto& entry) { return (*root)[entry.first] == entry.second; }))
        return std::nullopt;

    PersistentLists lists;
    for (const auto& [key, value] : root->dictionary()) {
        if (stamp.contains(key))
            continue;
        auto paths = pathsIn(value);
        if (!paths) {
            PVLogging::error("Error loading cache: {} is no list of paths", key);
            // One bad list rejects the whole file, which the caller then deletes.
            return std::nullopt;
        }
        lists[key] = std::make_shared<const PathSet>(*std::move(paths));
    }
    return lists;
}

void PVPathsCache::saveCaches() {
    if (!m_cacheLocation || realUserId() != 0)
        return;
    m_state.with([&](State& state) {
        // The flag is set before the write, so a failed write is not tried again until another
        // persistent list is set. The lock is held throughout, so no list can be added between
        // collecting the lists and writing them.
        if (std::exchange(state.isSaved, true))
            return;
        Dictionary root = versionStamp();
        for (const auto& [key, paths] : state.persistentCache)
            put(root, key, packed(*paths));
        // A source that cannot be written to, such as a backup, goes without a cache.
        if (auto written = archive::write(*m_cacheLocation, root);
            !written && written.error().domain() != posixErrorDomain)
            PVLogging::error("Unable to archive cache file at {}: {}", m_cacheLocation,
                             written.error());
    });
}

void PVPathsCache::setCacheData(SharedPathSet data, Key<PathSet> key, bool persistent) {
    if (!persistent)
        return store(std::move(data), key.name);
    requireDataAndKey(data.get(), key.name);
    m_state.with([&](State& state) {
        state.persistentCache[std::string(key.name)] = std::move(data);
        state.isSaved = false;
    });
}

std::shared_ptr<const void> PVPathsCache::find(std::string_view key) const {
    return m_state.with([&](const State& state) -> std::shared_ptr<const void> {
        if (auto found = state.cache.find(key); found != state.cache.end())
            return found->second;
        return nullptr;
    });
}

SharedPathSet PVPathsCache::persistentList(std::string_view key) const {
    return m_state.with([&](const State& state) {
        const auto found = state.persistentCache.find(key);
        return found != state.persistentCache.end() ? found->second : nullptr;
    });
}

void PVPathsCache::store(std::shared_ptr<const void> data, std::string_view key) {
    // Replacing a value may free the old one, so do not store again under a key while a reference
    // from remember() is in use.
    requireDataAndKey(data.get(), key);
    m_state.with([&](State& state) { state.cache[std::string(key)] = std::move(data); });
}

std::shared_ptr<const void> PVPathsCache::storeUnlessPresent(std::shared_ptr<const void> data,
                                                             std::string_view key) {
    // emplace() leaves an existing entry alone: if threads A and B both compute and A stores
    // first, B's result is dropped and both get A's.
    return m_state.with(
        [&](State& state) { return state.cache.emplace(key, std::move(data)).first->second; });
}

} // namespace portavo
