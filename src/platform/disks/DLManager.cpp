#include "platform/disks/DLManager.h"

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/base/queues/Weakly.h"
#include "platform/disks/DeviceMedium.h"
#include "platform/disks/EncryptedVolume.h"
#include "platform/disks/FolderMedium.h"
#include "platform/system/processes/Process.h"

#include <sys/stat.h>

#include <algorithm>

namespace portavo {
namespace {

constexpr Seconds watchPeriod = 500ms;
constexpr std::string_view volumesFolder = "/Volumes/";

struct HostItem {
    files::Identity identity;
    files::Timestamp modified;
    bool isFolder = false;
};

std::optional<HostItem> examine(const HostPath& path) {
    struct stat status{};
    if (::stat(path.bytes.c_str(), &status) != 0)
        return std::nullopt;
    return HostItem{{status.st_dev, status.st_ino},
                    {status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec)},
                    S_ISDIR(status.st_mode)};
}

Result<std::unique_ptr<DiskMedium>> openPlainMedium(const HostPath& path, const HostItem& item) {
    if (!item.isFolder)
        return DeviceMedium::open(path);
    const auto root = files::hostPath("/");
    if (const auto rootItem = root ? examine(*root) : std::nullopt;
        rootItem && rootItem->identity == item.identity)
        return fail(PlatformError::NotAllowed, "It is the root of this computer");
    return FolderMedium::open(path);
}

/// An encrypted volume's top is a plain volume that holds its key slots and encrypted folder.
Result<std::unique_ptr<DiskMedium>> openMedium(const HostPath& path, const HostItem& item) {
    auto medium = TRY(openPlainMedium(path, item));
    const auto top = medium->mount();
    if (top && encryptedvolume::isEncryptedVolume(*top))
        return encryptedvolume::open(std::move(medium));
    return medium;
}

template <typename Predicate>
std::shared_ptr<DLDisk> firstOf(const DLDisks& disks, Predicate matches) {
    const auto found =
        std::ranges::find_if(disks, [&](const auto& disk) { return matches(*disk); });
    return found == disks.end() ? nullptr : *found;
}

} // namespace

std::shared_ptr<DLManager> DLManager::createDefault() {
    auto manager = std::make_shared<DLManager>();
    atProcessExit(weakly(manager.get(), [self = manager.get()] { self->releaseMediaAtExit(); }));
    return manager;
}

// The anchors stay and nobody is told: threads that are still at work must not take the exit for
// the loss of a disk. The kernel finishes each unmount when the process has gone.
void DLManager::releaseMediaAtExit() {
    m_queue.sync([this] {
        m_watchTimer.cancel();
        m_watchedPaths.clear();
        for (const auto& disk : m_disks.get())
            std::ignore = disk->m_medium->unmount(Unmount::Forced);
    });
}

bool DLManager::isVisibleRole(DiskRole role) {
    return role != DiskRole::Preboot && role != DiskRole::Recovery;
}

// Watched paths

void DLManager::watch(const HostPath& volume) {
    m_queue.sync([&] {
        m_watchedPaths.try_emplace(volume);
        if (!m_watchTimer.isActive())
            m_watchTimer = Timer::repeating(m_queue, watchPeriod,
                                            weakly(this, [this] { lookAtWatchedPaths(); }));
        lookAtWatchedPaths();
    });
}

void DLManager::refresh() {
    m_queue.sync([this] { lookAtWatchedPaths(); });
}

void DLManager::unplugAll() {
    m_queue.sync([this] {
        m_watchTimer.cancel();
        m_watchedPaths.clear();
        for (const auto& disk : m_disks.get())
            remove(disk);
    });
}

// Volumes that arrive together are announced together, so that each half of a pair finds the other.
void DLManager::lookAtWatchedPaths() {
    DLDisks appeared;
    for (auto& [path, watched] : m_watchedPaths)
        if (auto disk = lookAt(path, watched))
            appeared.push_back(std::move(disk));
    if (!appeared.empty())
        announce(&DLManagerListener::disksAppeared, appeared);
}

std::shared_ptr<DLDisk> DLManager::lookAt(const HostPath& path, WatchedPath& watched) {
    const std::optional<HostItem> item = examine(path);
    const bool isUnchanged = item && item->identity == watched.identity &&
                             watched.refusedAt.value_or(item->modified) == item->modified;
    if (isUnchanged)
        return nullptr;

    if (watched.disk)
        remove(watched.disk);
    watched = {};
    if (!item)
        return nullptr;

    watched.identity = item->identity;
    auto medium = openMedium(path, *item);
    if (!medium) {
        Log::write(LogLevel::Error, fmt::format("Leaving out volume {}: {}", path, medium.error()));
        // A failed mount may itself have written to the image.
        watched.refusedAt = examine(path).value_or(*item).modified;
        return nullptr;
    }
    watched.disk = add(std::move(*medium), Mount::Now);
    return watched.disk;
}

// Coming and going

std::shared_ptr<DLDisk>
DLManager::plugIn(std::unique_ptr<DiskMedium> medium, Mount mount, std::optional<Path> mountPoint,
                  const std::function<void(const std::shared_ptr<DLDisk>& disk)>& made) {
    return m_queue.sync([&] {
        auto disk = add(std::move(medium), mount, mountPoint);
        if (made)
            made(disk);
        announce(&DLManagerListener::disksAppeared, {disk});
        return disk;
    });
}

void DLManager::unplug(const std::shared_ptr<DLDisk>& disk) {
    m_queue.sync([&] { remove(disk); });
}

std::shared_ptr<DLDisk> DLManager::makeDisk(std::unique_ptr<DiskMedium> medium) {
    return std::make_shared<DLDisk>(fmt::format("disk{}", m_disksMade++), std::move(medium));
}

std::shared_ptr<DLDisk> DLManager::add(std::unique_ptr<DiskMedium> medium, Mount mount,
                                       const std::optional<Path>& mountPoint) {
    auto disk = makeDisk(std::move(medium));
    if (mount == Mount::Now && !disk->isLocked())
        if (const auto attached = attach(*disk, mountPoint); !attached)
            Log::write(LogLevel::Error, fmt::format("Cannot mount {}: {}", disk, attached.error()));
    m_disks.with([&](DLDisks& disks) { disks.push_back(disk); });
    return disk;
}

void DLManager::remove(const std::shared_ptr<DLDisk>& disk) {
    if (m_disks.with([&](DLDisks& disks) { return std::erase(disks, disk); }) == 0)
        return;
    disk->m_isPresent = false;
    disk->m_anchor.reset();
    if (const auto unmounted = disk->m_medium->unmount(Unmount::Forced); !unmounted)
        Log::write(LogLevel::Error, fmt::format("Cannot unmount {}: {}", disk, unmounted.error()));
    announce(&DLManagerListener::disksDisappeared, {disk});
}

// Mounting

Result<void> DLManager::mount(const std::shared_ptr<DLDisk>& disk, std::optional<Path> mountPoint) {
    return m_queue.sync([&]() -> Result<void> {
        if (!disk->isPresent())
            return fail(Error::posix(ENXIO, "mount " + disk->volumeName()));
        if (disk->isLocked())
            return fail(Error::posix(ENOKEY, "mount " + disk->volumeName()));
        if (disk->mountPoint())
            return {};
        TRY(attach(*disk, mountPoint));
        announce(&DLManagerListener::disksChanged, {disk});
        return {};
    });
}

Result<void> DLManager::unmount(const std::shared_ptr<DLDisk>& disk, Unmount how) {
    return m_queue.sync([&]() -> Result<void> {
        if (!disk->isPresent() || !disk->mountPoint())
            return {};
        TRY(detach(*disk, how));
        disk->m_mountPoint.set(std::nullopt);
        announce(&DLManagerListener::disksChanged, {disk});
        return {};
    });
}

Result<void> DLManager::moveMountPoint(const std::shared_ptr<DLDisk>& disk, const Path& to) {
    return m_queue.sync([&]() -> Result<void> {
        const Path target = to.asFolder();
        if (!disk->isPresent() || !disk->m_anchor)
            return fail(Error::posix(ENXIO, "move the mount point of " + disk->volumeName()));
        if (disk->m_anchor->path() == target)
            return {};
        const bool isTaken = std::ranges::any_of(
            m_disks.get(), [&](const auto& other) { return other->mountPoint() == target; });
        if (isTaken || files::isPresent(target))
            return fail(Error::posix(EEXIST, "move a mount point to " + target.string()));
        const HostPath folder = TRY(disk->m_medium->mount());
        disk->m_anchor = TRY(files::Anchor::create(target, folder));
        disk->m_mountPoint.set(disk->m_anchor->path());
        announce(&DLManagerListener::disksChanged, {disk});
        return {};
    });
}

Result<void> DLManager::eject(const std::shared_ptr<DLDisk>& disk, Unmount how) {
    return m_queue.sync([&]() -> Result<void> {
        if (disk->isPresent() && disk->mountPoint())
            TRY(detach(*disk, how));
        remove(disk);
        return {};
    });
}

Result<void> DLManager::unlock(const std::shared_ptr<DLDisk>& disk, const std::string& password) {
    TRY(m_queue.sync([&]() -> Result<void> {
        if (!disk->isLocked())
            return {};
        TRY(disk->encryption()->unlock(password));
        disk->m_isLocked.set(false);
        announce(&DLManagerListener::disksChanged, {disk});
        return {};
    }));
    return mount(disk);
}

Result<void> DLManager::attach(DLDisk& disk, const std::optional<Path>& mountPoint) {
    const HostPath folder = TRY(disk.m_medium->mount());
    auto anchor =
        files::Anchor::create(mountPoint ? *mountPoint : freeMountPoint(disk.volumeName()), folder);
    if (!anchor) {
        std::ignore = disk.m_medium->unmount(Unmount::Forced);
        return fail(anchor.error());
    }
    disk.m_anchor = std::move(*anchor);
    disk.m_mountPoint.set(disk.m_anchor->path());
    return {};
}

Result<void> DLManager::detach(DLDisk& disk, Unmount how) {
    if (!disk.m_anchor)
        return fail(Error::posix(EBUSY, "unmount the running system's volume"));

    // The anchor's own descriptor would keep the volume busy.
    const Path mountPoint = disk.m_anchor->path();
    disk.m_anchor.reset();
    const auto unmounted = disk.m_medium->unmount(how);
    if (!unmounted) {
        const HostPath folder = TRY(disk.m_medium->mount());
        disk.m_anchor = TRY(files::Anchor::create(mountPoint, folder));
    }
    return unmounted;
}

Path DLManager::freeMountPoint(const std::string& name) const {
    Path candidate = (Path(volumesFolder) / name).asFolder();
    for (int number = 1; files::isPresent(candidate); ++number)
        candidate = (Path(volumesFolder) / fmt::format("{} {}", name, number)).asFolder();
    return candidate;
}

// Listeners

void DLManager::addListener(std::weak_ptr<DLManagerListener> listener) {
    m_queue.sync([&] {
        m_listeners.push_back(listener);
        if (const auto alive = listener.lock())
            alive->disksAppeared(disks());
    });
}

void DLManager::removeListener(const DLManagerListener* listener) {
    m_queue.sync([&] {
        std::erase_if(m_listeners, [&](const auto& each) {
            const auto alive = each.lock();
            return !alive || alive.get() == listener;
        });
    });
}

void DLManager::announce(Event event, const DLDisks& disks) {
    for (const auto& listener : m_listeners)
        if (const auto alive = listener.lock())
            std::invoke(event, *alive, disks);
}

// Look-ups

std::shared_ptr<DLDisk> DLManager::rootDisk() {
    const auto status = files::status("/");
    const auto folder = files::hostPath("/");
    if (!status || !folder)
        return nullptr;
    return m_root.with([&](RootDisk& root) -> std::shared_ptr<DLDisk> {
        if (!root.disk || root.identity != status->identity || root.folder != *folder) {
            auto medium = FolderMedium::openRoot();
            if (!medium)
                return nullptr;
            root = {status->identity, *folder, makeDisk(std::move(*medium))};
            root.disk->m_mountPoint.set(Path("/"));
        }
        return root.disk;
    });
}

DLDisks DLManager::disks() {
    DLDisks all = m_disks.get();
    if (auto root = rootDisk())
        all.insert(all.begin(), std::move(root));
    return all;
}

std::shared_ptr<DLDisk> DLManager::diskForPath(const Path& path) {
    std::shared_ptr<DLDisk> holder;
    std::size_t longest = 0;
    for (const auto& disk : m_disks.get()) {
        const std::optional<Path> mountPoint = disk->mountPoint();
        if (mountPoint && path.isAtOrBelow(*mountPoint) && mountPoint->string().size() > longest) {
            holder = disk;
            longest = mountPoint->string().size();
        }
    }
    if (holder)
        return holder;

    const auto anchor = files::anchorOf(path);
    return anchor && !anchor->isBelow(volumesFolder) ? rootDisk() : nullptr;
}

std::shared_ptr<DLDisk> DLManager::diskWithIdentifier(std::string_view diskIdentifier) {
    return firstOf(disks(),
                   [&](const DLDisk& disk) { return disk.diskIdentifier() == diskIdentifier; });
}

std::shared_ptr<DLDisk> getPairedVolumeWithRole(const DLDisk& disk, DiskRole role) {
    if (!disk.facts().volumeGroup)
        return nullptr;
    return firstOf(DLManager::shared()->disks(), [&](const DLDisk& other) {
        return &other != &disk && other.role() == role &&
               other.facts().volumeGroup == disk.facts().volumeGroup;
    });
}

} // namespace portavo
