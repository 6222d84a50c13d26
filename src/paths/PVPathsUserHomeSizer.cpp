#include "paths/PVPathsUserHomeSizer.h"

#include "accounts/PVUser.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/EventJournal.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

using files::journal::currentEventId;
using files::journal::EventId;

namespace {

constexpr char cacheFile[] = "/System/Library/Caches/com.quinvo.PortavoUserSizeCache";
constexpr Seconds replayLimit = 5s;
constexpr EventId failedStreamId = 1;

struct CacheEntry {
    PVSizeAndCount total;
    /// The sizing holds for every change up to this one.
    EventId lastUpdated = 0;
};

/// The cache file's contents. A user without a UUID is never cached.
class Cache {
public:
    explicit Cache(Path file)
        : m_file(std::move(file)),
          m_entries(plist::readDictionary(m_file).value_or(Dictionary())) {}

    CacheEntry entryOf(const PVUser& user) const {
        const auto uuid = user.UUID();
        const Value entry = uuid ? lookUp(m_entries, *uuid) : Value();
        auto number = [&](const char* key) { return entry[key].asUnsigned().value_or(0); };
        return {{number(bytesKey), number(itemsKey)}, number(eventKey)};
    }

    void setEntryOf(const PVUser& user, const CacheEntry& entry) {
        if (const auto uuid = user.UUID())
            m_entries[*uuid] = Dictionary{{bytesKey, entry.total.size},
                                          {itemsKey, entry.total.count},
                                          {eventKey, entry.lastUpdated}};
    }

    /// A failure costs only time, at the next sizing.
    void save() const {
        if (files::createFolders(m_file.parent()))
            std::ignore = plist::write(m_file, m_entries);
    }

private:
    static constexpr char bytesKey[] = "ByteCount";
    static constexpr char itemsKey[] = "FileCount";
    static constexpr char eventKey[] = "LastUpdated";

    Path m_file;
    Dictionary m_entries;
};

EventId latestJournalEventForHome(const Path& home, EventId since) {
    const auto stream = files::journal::Stream::create(home, since);
    if (!stream) {
        PVLogging::error("User Sizing: JournalEventStreamCreate failed");
        return failedStreamId;
    }
    const auto latest = stream->replay(replayLimit);
    if (!latest) {
        PVLogging::error("User Sizing: JournalEventStreamStart failed");
        return failedStreamId;
    }
    return *latest ? **latest : currentEventId();
}

/// None while the entry holds. Otherwise the event that a sizing begun now will hold for.
std::optional<EventId> needsSizeUpdated(const std::optional<Path>& home, const CacheEntry& entry) {
    if (!home || entry.total.size == 0 || entry.lastUpdated == 0)
        return currentEventId();
    const EventId latest = latestJournalEventForHome(*home, entry.lastUpdated);
    // A stream that fails a second time is no proof that nothing has changed.
    if (latest == entry.lastUpdated && latest != failedStreamId)
        return std::nullopt;
    return latest;
}

} // namespace

PVPathsUserHomeSizer::PVPathsUserHomeSizer(const PVSystem_Daemon& system)
    : m_system(system.weak_from_this()),
      m_root(system.path().value()),
      m_cacheLocation((m_root / cacheFile).clamped()),
      m_cacheQueue(Queue::serial("User Size Cache Queue")) {}

std::optional<Path> PVPathsUserHomeSizer::homeRoot() const {
    const auto system = std::static_pointer_cast<const PVSystem_Daemon>(m_system.lock());
    if (!system)
        return m_root;
    const auto fileSystem = system->fileSystem();
    auto root = fileSystem ? fileSystem->userHomeRoot() : std::nullopt;
    return root ? root : system->path();
}

std::optional<Path> PVPathsUserHomeSizer::homeOf(const PVUser& user) const {
    const auto root = homeRoot();
    const auto home = user.relativeHomeDir();
    return root && home ? std::optional(*root / *home) : std::nullopt;
}

PVSizeAndCount PVPathsUserHomeSizer::calculateSizeAndCount(const PVUser& user) const {
    const auto home = homeOf(user);
    return home ? PVPathSizer().directorySizeAndCount(*home) : PVSizeAndCount();
}

PVSizeAndCount PVPathsUserHomeSizer::sizeAndCountForUser(const PVUser& user) const {
    return m_cacheQueue.sync([&] {
        Cache cache(m_cacheLocation);
        CacheEntry entry = cache.entryOf(user);
        if (const auto event = needsSizeUpdated(homeOf(user), entry))
            entry = {calculateSizeAndCount(user), *event};
        cache.setEntryOf(user, entry);
        cache.save();
        return entry.total;
    });
}

void PVPathsUserHomeSizer::sizeUsers(const std::vector<std::shared_ptr<PVUser>>& users,
                                     bool recalculationPermitted, const ProgressBlock& progress,
                                     const CompletionBlock& completion) const {
    PVSizeAndCount totals;
    auto count = [&](const PVSizeAndCount& home) {
        totals += home;
        if (progress)
            progress(totals);
    };

    const bool needsRecalculation = m_cacheQueue.sync([&] {
        Cache cache(m_cacheLocation);
        std::vector<std::pair<const PVUser*, EventId>> outdated;
        for (const auto& user : users) {
            const CacheEntry entry = cache.entryOf(*user);
            if (const auto event = needsSizeUpdated(homeOf(*user), entry))
                outdated.emplace_back(user.get(), *event);
            else
                count(entry.total);
        }
        if (!outdated.empty() && !recalculationPermitted)
            return true;

        for (const auto& [user, event] : outdated) {
            const PVSizeAndCount home = calculateSizeAndCount(*user);
            count(home);
            cache.setEntryOf(*user, {home, event});
        }
        cache.save();
        return false;
    });

    if (completion)
        completion(totals, needsRecalculation);
}

} // namespace portavo
