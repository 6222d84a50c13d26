#pragma once

#include "platform/files/Anchor.h"
#include "platform/files/FileDescriptor.h"

namespace portavo {

/// "This computer": the DralOS system root that is anchored at "/" while this object lives.
class SystemRoot {
public:
    /// Refuses the host's own "/" and a folder that is no system root.
    static Result<SystemRoot> open(const HostPath& folder);

    /// Claims the root for this process until the object goes. EWOULDBLOCK if another holds it.
    Result<void> lock();
    /// Whether a process holds the lock of the root that is "/" now, as lock() would find it.
    static bool isLocked();

    /// Absolute, with links resolved.
    const HostPath& hostPath() const { return m_hostPath; }

private:
    SystemRoot(files::Anchor anchor, HostPath hostPath);

    files::Anchor m_anchor;
    HostPath m_hostPath;
    FileDescriptor m_lock;
};

/// The place of `name` in "/private/var/db/platform/", where the platform layer keeps its own
/// state. The folder is made on first use, and only root may list it; lock() closes one that an
/// earlier version left open.
Path platformStatePath(const Path& name);
/// Where an administrator imposes settings, one file a domain. It may hold a secret, so lock()
/// lets only root enter it.
Path managedSettingsFolder();

} // namespace portavo
