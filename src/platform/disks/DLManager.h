#pragma once

#include "platform/base/Service.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Timer.h"
#include "platform/disks/DLDisk.h"
#include "platform/disks/DLManagerListener.h"
#include "platform/files/Files.h"

#include <functional>
#include <map>

namespace portavo {

/// The storage manager: knows the volume at "/" and those that were named or plugged in, and no
/// other disk of the host. What it mounted is unmounted when the process exits. Thread-safe.
class DLManager : public Service<DLManager>, public std::enable_shared_from_this<DLManager> {
public:
    static std::shared_ptr<DLManager> createDefault();

    /// Whether volumes of that role are shown to users.
    static bool isVisibleRole(DiskRole role);

    /// Names a folder, an image file or a block device. While that path exists it is plugged in and
    /// mounted as "/Volumes/<name>/". The first look is taken before this returns.
    void watch(const HostPath& volume);
    /// Looks at the watched paths now, instead of within the next half second.
    void refresh();
    /// Stops watching and unplugs every disk.
    void unplugAll();

    enum class Mount { Now, Later };
    /// For media that a program brings along. A locked one is not mounted. Mounted now, it is at
    /// `mountPoint`, or else at "/Volumes/<name>/". `made` is given the disk before any listener
    /// hears of it, so that what the caller keeps of it is there when a listener looks.
    std::shared_ptr<DLDisk>
    plugIn(std::unique_ptr<DiskMedium> medium, Mount mount = Mount::Now,
           std::optional<Path> mountPoint = {},
           const std::function<void(const std::shared_ptr<DLDisk>& disk)>& made = {});
    /// As if the cable were pulled.
    void unplug(const std::shared_ptr<DLDisk>& disk);

    /// At `mountPoint`, or else at "/Volumes/<name>/", numbered if that is taken.
    Result<void> mount(const std::shared_ptr<DLDisk>& disk, std::optional<Path> mountPoint = {});
    Result<void> unmount(const std::shared_ptr<DLDisk>& disk, Unmount how = Unmount::IfIdle);
    /// Shows a mounted volume at another mount point, which must be free: its anchor moves, and
    /// the host's mount stays where it is.
    Result<void> moveMountPoint(const std::shared_ptr<DLDisk>& disk, const Path& to);
    /// Unmounts and unplugs. A watched disk stays away until its path has gone and come back.
    Result<void> eject(const std::shared_ptr<DLDisk>& disk, Unmount how = Unmount::IfIdle);
    /// Unlocks and mounts.
    Result<void> unlock(const std::shared_ptr<DLDisk>& disk, const std::string& password);

    /// Holds the listener weakly, and replays every present volume to it as having appeared.
    void addListener(std::weak_ptr<DLManagerListener> listener);
    /// No call reaches the listener after this has returned.
    void removeListener(const DLManagerListener* listener);

    /// The volume at "/" comes first.
    DLDisks disks();
    /// The volume that holds a path, whether or not the item exists. Null if there is no "/", and
    /// below an anchor in "/Volumes" that is no disk.
    std::shared_ptr<DLDisk> diskForPath(const Path& path);
    std::shared_ptr<DLDisk> diskWithIdentifier(std::string_view diskIdentifier);

    /// The images that enclose the running system's volume, innermost first. A system root is
    /// never started from an image, so there are none.
    DLDisks enclosingDisks() const { return {}; }

private:
    struct WatchedPath {
        /// What stood at the path at the last look.
        std::optional<files::Identity> identity;
        std::shared_ptr<DLDisk> disk;
        /// Of an item that held no volume. It is tried again once it has been written to.
        std::optional<files::Timestamp> refusedAt;
    };
    /// The folder as well as its identity: a root opened after another has gone may have that
    /// one's inode, but not its volume description.
    struct RootDisk {
        files::Identity identity;
        HostPath folder = HostPath();
        std::shared_ptr<DLDisk> disk;
    };
    using Event = void (DLManagerListener::*)(const DLDisks&);

    void releaseMediaAtExit();
    std::shared_ptr<DLDisk> rootDisk();
    std::shared_ptr<DLDisk> makeDisk(std::unique_ptr<DiskMedium> medium);

    // Only on the queue.
    void lookAtWatchedPaths();
    /// Answers the disk that has appeared at the path, if one has.
    std::shared_ptr<DLDisk> lookAt(const HostPath& path, WatchedPath& watched);
    std::shared_ptr<DLDisk> add(std::unique_ptr<DiskMedium> medium, Mount mount,
                                const std::optional<Path>& mountPoint = {});
    void remove(const std::shared_ptr<DLDisk>& disk);
    Result<void> attach(DLDisk& disk, const std::optional<Path>& mountPoint);
    Result<void> detach(DLDisk& disk, Unmount how);
    Path freeMountPoint(const std::string& name) const;
    void announce(Event event, const DLDisks& disks);

    const Queue m_queue = Queue::serial("com.quinvo.Disklane.manager");
    std::map<HostPath, WatchedPath> m_watchedPaths;
    std::vector<std::weak_ptr<DLManagerListener>> m_listeners;
    Timer m_watchTimer;

    // Look-ups read these without waiting for a mount that is under way.
    Guarded<DLDisks> m_disks;
    Guarded<RootDisk> m_root;
    std::atomic<int> m_disksMade = 0;
};

/// The other volume of the disk's volume group that has that role, mounted or not; or null.
std::shared_ptr<DLDisk> getPairedVolumeWithRole(const DLDisk& disk, DiskRole role);

} // namespace portavo
