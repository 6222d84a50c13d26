#pragma once

#include "platform/base/queues/Queue.h"
#include "platform/disks/DLDisk.h"

namespace portavo {

/// A disk-arbitration session: requests about mounted volumes, answered one after the other on a
/// queue of the session's own. Thread-safe.
class ZASession {
public:
    /// Null unless a volume is mounted at exactly that path.
    std::shared_ptr<DLDisk> diskFromVolumePath(const Path& mountPoint) const;
    /// The error tells why the unmount was refused.
    void unmount(std::shared_ptr<DLDisk> disk, Unmount how, DLDisk::Completion completion) const;

private:
    const Queue m_queue = Queue::serial("com.quinvo.Disklane.session");
};

} // namespace portavo
