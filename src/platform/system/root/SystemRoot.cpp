#include "platform/system/root/SystemRoot.h"

#include "platform/base/Format.h"
#include "platform/files/Resolve.h"

#include <cerrno>
#include <sys/file.h>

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

Result<void> SystemRoot::lock() {
    // In a folder that only root can open, or anyone could keep the daemon from starting.
    const Path folder = platformStatePath("lock/");
    TRY(files::createFolders(folder, 0700));
    FileDescriptor lock = TRY(files::openFolder(folder, files::Intent::Write));
    TRY(files::check(::flock(lock.get(), LOCK_EX | LOCK_NB), "lock", m_hostPath.bytes));
    m_lock = std::move(lock);
    return {};
}

bool SystemRoot::isLocked() {
    // A root that was never held has no such folder. A shared claim conflicts with a holder's.
    const auto lock = files::openFolder(platformStatePath("lock/"), files::Intent::Read);
    return lock && ::flock(lock->get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

Path platformStatePath(const Path& name) {
    const Path folder = "/private/var/db/platform/";
    std::ignore = files::createFolders(folder); // A failure shows when the path is used.
    return folder / name;
}

} // namespace portavo
