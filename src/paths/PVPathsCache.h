#pragma once

#include "paths/PVPathSet.h"
#include "platform/base/Guarded.h"

#include <map>
#include <string>
#include <string_view>

namespace portavo {

/// Where, within a source, the persistent lists are kept.
inline constexpr std::string_view PVPathsCacheLocation =
    "/System/Library/Caches/com.quinvo.PortavoPathCache";

/// Keeps a pather's results so that each is computed once, and keeps costly lists of paths in a
/// file on the source for the next run. Trouble with that file never reaches the caller.
/// Thread-safe.
class PVPathsCache {
public:
    /// The name of a result and its type.
    template <typename T>
    struct Key {
        std::string_view name;
    };

    /// Loads the source's cache file, and deletes one that cannot be trusted. Without a root there
    /// is no file.
    explicit PVPathsCache(const std::optional<Path>& systemRoot);

    static void deleteCacheForSystemRoot(const Path& systemRoot);
    const std::optional<Path>& cacheLocation() const { return m_cacheLocation; }

    /// Null if there is none. A persistent value hides one in memory.
    template <typename T>
    std::shared_ptr<const T> cacheDataForKey(Key<T> key) const {
        // The file is the source's, so what it holds must never be taken for another type.
        if constexpr (std::same_as<T, PathSet>) {
            if (SharedPathSet list = persistentList(key.name))
                return list;
        }
        return std::static_pointer_cast<const T>(find(key.name));
    }

    /// In memory only. Throws for a null value or an empty key.
    template <typename T>
    void setCacheData(std::type_identity_t<std::shared_ptr<const T>> data, Key<T> key) {
        store(std::move(data), key.name);
    }
    void setCacheData(SharedPathSet data, Key<PathSet> key, bool persistent);

    /// The value in memory, computed first if there is none. No lock is held meanwhile, since
    /// one list asks for others; of two threads' results the first is kept.
    template <typename T, typename Function>
    const T& remember(Key<T> key, Function compute) {
        std::shared_ptr<const void> data = find(key.name);
        if (!data)
            data = storeUnlessPresent(std::make_shared<const T>(compute()), key.name);
        return *static_cast<const T*>(data.get());
    }

    /// Writes the persistent lists, if the file lacks any and this process is the superuser's.
    void saveCaches();

private:
    using PersistentLists = std::map<std::string, SharedPathSet, std::less<>>;

    struct State {
        PersistentLists persistentCache;
        std::map<std::string, std::shared_ptr<const void>, std::less<>> cache;
        bool isSaved = false;
    };

    void loadCacheFromDisk();
    std::optional<PersistentLists> readTrustedFile() const;
    std::shared_ptr<const void> find(std::string_view key) const;
    SharedPathSet persistentList(std::string_view key) const;
    void store(std::shared_ptr<const void> data, std::string_view key);
    std::shared_ptr<const void> storeUnlessPresent(std::shared_ptr<const void> data,
                                                   std::string_view key);

    std::optional<Path> m_cacheLocation;
    Guarded<State> m_state;
};

} // namespace portavo
