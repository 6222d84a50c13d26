#include "accounts/PVDralUser_Daemon.h"
#include "paths/PVPaths.h"
#include "platform/system/processes/Process.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

/// Not 0, which callers take for a sizing that failed.
constexpr PVSizeAndCount sizeOfHomeThatIsNotCopied{.size = 19, .count = 0};
constexpr double bytesPerMegabyte = 1 << 20;

/// The hidden items, the trash aside, count with the home's loose content instead.
std::vector<std::string> visibleItemsOf(const Path& home, PVPaths& pather) {
    auto items = pather.directoryContentsOfUserHome(home).value_or(std::vector<std::string>());
    std::erase_if(
        items, [](const std::string& item) { return item.starts_with('.') && item != ".Trash/"; });
    return items;
}

void subtract(PVSizeAndCount& total, const PVSizeAndCount& part) {
    total.size -= std::min(total.size, part.size);
    total.count -= std::min(total.count, part.count);
}

} // namespace

const std::vector<std::string>& PVDralUser_Daemon::pathsToNeverCopy() {
    static const auto& paths = *new std::vector<std::string>{
        "Library/Application Support/Quinvo/",
        "Library/Application Support/Directory/",
        "Library/Application Support/Font Manager/",
        "Library/Application Support/Sync Tool/",
        "Library/Application Support/Media Centre/",
        "Library/Application Support/Preference Sync/",
        "Library/Caches/",
        "Library/Internet Plug-Ins/Quinvo Media.plugin/",
    };
    return paths;
}

PVDralUser_Daemon::HomePaths PVDralUser_Daemon::pathsExcluded() const {
    HomePaths paths = pathsExcludedByTheUser();
    if (paths.contains(PV_REST_OF_DATA))
        paths.merge(allOtherFilesInDirectory());
    paths.erase(PV_REST_OF_DATA);
    paths.insert(pathsToNeverCopy().begin(), pathsToNeverCopy().end());
    return paths;
}

void PVDralUser_Daemon::addUserExcludedPath(const std::string& path) {
    addUserExcludedPaths({path});
}

void PVDralUser_Daemon::addUserExcludedPaths(const std::vector<std::string>& paths) {
    m_exclusions.with([&](HomePaths& all) { all.insert(paths.begin(), paths.end()); });
}

void PVDralUser_Daemon::removeUserExcludedPath(const std::string& path) {
    m_exclusions.with([&](HomePaths& all) { all.erase(path); });
}

bool PVDralUser_Daemon::hasUserExcludedPath(const std::string& path) const {
    return m_exclusions.with([&](const HomePaths& all) { return all.contains(path); });
}

std::optional<PVDralUser_Daemon::ExcludableItems>
PVDralUser_Daemon::pathsExcludableByTheUserWithPather(PVPaths& pather) const {
    const auto home = relativeHomeDir();
    if (!home || cryptwell() || !isMigratable())
        return std::nullopt;
    return m_excludablePathQueue.sync([&] {
        ExcludableItems items;
        for (const std::string& item : visibleItemsOf(*home, pather))
            items[item] = pather.sizeAndCountOfDirectory(item, *home).size;
        if (!items.empty())
            items[PV_REST_OF_DATA] = pather.sizeAndCountOfDirectory(std::nullopt, *home).size;
        return items;
    });
}

PVSizeAndCount PVDralUser_Daemon::totalHomeDirectorySizeAndCount(PVPaths& pather) {
    const auto home = relativeHomeDir();
    if (const auto known = m_homeTotal.get(); known || !home)
        return known.value_or(PVSizeAndCount());
    PVLogging::info("Calculate home dir size of user: {}", description());
    const PVSizeAndCount total = measureHome(*home, pather);
    m_homeTotal.set(total);
    return total;
}

PVSizeAndCount PVDralUser_Daemon::measureHome(const Path& home, PVPaths& pather) const {
    if (!homeDirToBeCopiedByMigration())
        return sizeOfHomeThatIsNotCopied;
    PVSizeAndCount total = pather.sizeAndCountOfDirectory(std::nullopt, home);
    if (!cryptwell()) {
        for (const std::string& item : visibleItemsOf(home, pather))
            total += pather.sizeAndCountOfDirectory(item, home);
    }
    return total;
}

PVSizeAndCount PVDralUser_Daemon::sizeAndCountForSubPath(const std::string& path, PVPaths& pather) {
    const auto known = m_itemTotals.with([&](const auto& totals) {
        auto found = totals.find(path);
        return found == totals.end() ? std::nullopt : std::optional(found->second);
    });
    const auto home = relativeHomeDir();
    if (known || !home)
        return known.value_or(PVSizeAndCount());
    const PVSizeAndCount total = pather.sizeAndCountOfDirectory(path, *home);
    m_itemTotals.with([&](auto& totals) { totals[path] = total; });
    return total;
}

PVSizeAndCount PVDralUser_Daemon::sizeAndCountOfDataToCopyWithPather(PVPaths& pather) {
    return m_sizingQueue.sync([&] { return sizeAndCountOfDataToCopyOnSizingQueue(pather); });
}

PVSizeAndCount PVDralUser_Daemon::sizeAndCountOfDataToCopyOnSizingQueue(PVPaths& pather) {
    try {
        PVSizeAndCount total = totalHomeDirectorySizeAndCount(pather);
        for (const std::string& excluded : pathsExcludedByTheUser())
            subtract(total, sizeAndCountForSubPath(excluded, pather));
        return total;
    } catch (const std::exception&) {
        PVLogging::error(
            "BUG : Exception raised while sizing home directory {}. Please file a bug.",
            relativeHomeDir());
        return {};
    }
}

void PVDralUser_Daemon::calculateHomeDirSizeWithPather(PVPaths& pather,
                                                       const SizingCallback& callback) {
    if (effectiveUserId() != 0)
        PVLogging::verbose("Warning: HD Sizing called without being root");

    m_sizingQueue.sync([&] {
        if (m_sizingRunning && !homeDirSize())
            return;
        if (!homeDirSize()) {
            m_sizingRunning = true;
            const Clock::TimePoint start = Clock::now();
            const std::uint64_t size = sizeAndCountOfDataToCopyOnSizingQueue(pather).size;
            setHomeDirSize(size);
            PVLogging::info("Done calculating home size for {} [ {:f} MB] (took {:f} seconds)",
                            fullName(), static_cast<double>(size) / bytesPerMegabyte,
                            Clock::since(start).count());
            m_sizingRunning = false;
        }
        if (callback)
            callback(UUID(), pathsExcludableByTheUserWithPather(pather));
    });
}

void PVDralUser_Daemon::clearHomeDirectoryCaches() {
    m_homeSearch.with([](HomeSearch& search) { search.isComplete = false; });
    m_sizingRunning = false;
    setHomeDirSize(std::nullopt);
}

} // namespace portavo
