#include "platform/system/root/SystemRoot.h"

#include "platform/base/Format.h"
#include "platform/files/Resolve.h"

#include <cerrno>
#include <fcntl.h>

namespace portavo {

SystemRoot::SystemRoot(files::Anchor anchor, HostPath hostPath)
    : m_anchor(std::move(anchor)), m_hostPath(std::move(hostPath)) {}

Result<SystemRoot> SystemRoot::open(const HostPath& folder) {
    const auto refuse = [&](std::string_view reason) {
        return fail(PlatformError::NotAllowed, fmt::format("{} {}", folder, reason));
    };
    files::Anchor anchor = TRY(files::Anchor::create("/", folder));
    if (TRY(files::status("/")).identity == TRY(files::statusAt(-1, "/")).identity)
        return refuse("is the root of the Linux host, which Portavo never touches.");
    for (const Path required :
         {"/System/Library/Basework/SystemVersion.plist", "/private/var/db/dslocal"}) {
        if (!files::exists(required))
            return refuse(fmt::format("is not a DralOS system: it has no {}.", required));
    }
    return SystemRoot(std::move(anchor), TRY(files::hostPath("/")));
}

namespace {

/// The whole file, for a lock of the open file itself, which ends when its last descriptor closes
/// and which another process can test without taking it.
struct flock wholeFile(short type) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

/// It holds keys, credentials and the trusted peers, so no one else may list it. Another user may
/// still reach a file in it by its name, as the window that first-start setup runs as its own
/// account does to learn whether the installer's user is there; each secret is itself 0600, or
/// lies in a folder of its own that only root may enter.
const Path platformStateFolder = "/private/var/db/platform/";
constexpr unsigned platformStateMode = 0711;

Path lockFile() {
    return platformStatePath("lock/root");
}

} // namespace

Result<void> SystemRoot::lock() {
    // In a folder that only root can open, or anyone could keep the daemon from starting.
    TRY(files::createFolders(lockFile().parent(), 0700));
    // One that an earlier version let everyone list is closed, before anything runs.
    TRY(files::setMode(platformStateFolder, platformStateMode));
    // An administrator makes it, and may impose a secret there.
    if (const Path managed = managedSettingsFolder(); files::isFolder(managed))
        TRY(files::setMode(managed, 0700));
    const files::Place place = TRY(files::locate(lockFile(), files::Intent::Write));
    FileDescriptor lock(::openat(place.folder.get(), place.name.c_str(),
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return fail(Error::posix(errno, fmt::format("open the lock of {}", m_hostPath)));
    struct flock claim = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_SETLK, &claim) != 0) {
        // Held by another: the one answer that callers tell apart.
        const int error = errno == EACCES ? EWOULDBLOCK : errno;
        return fail(Error::posix(error, fmt::format("lock {}", m_hostPath)));
    }
    m_lock = std::move(lock);
    return {};
}

bool SystemRoot::isLocked() {
    // A root that was never held has no such file. The test takes nothing, so it can never keep
    // a holder from its claim.
    const auto place = files::locate(lockFile(), files::Intent::Read);
    if (!place)
        return false;
    const auto lock = files::openAt(place->folder.get(), place->name);
    struct flock probe = wholeFile(F_WRLCK);
    return lock && ::fcntl(lock->get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

Path managedSettingsFolder() {
    return platformStatePath("managed/");
}

Path platformStatePath(const Path& name) {
    // A failure shows when the path is used.
    std::ignore = files::createFolders(platformStateFolder, platformStateMode);
    return platformStateFolder / name;
}

} // namespace portavo
