/*
 * Looks up and unmounts volumes through the shared DLManager, with unmounts run one by one on the
 * session's serial queue.
 */
#include "platform/disks/ZASession.h"

#include "platform/disks/DLManager.h"

namespace portavo {

std::shared_ptr<DLDisk> ZASession::diskFromVolumePath(const Path& mountPoint) const {
    const auto disk = DLManager::shared()->diskForPath(mountPoint);
    return disk && disk->mountPoint() == mountPoint.asFolder() ? disk : nullptr;
}

// Returns at once; the completion runs on the queue, so a slow one delays the next unmount.
void ZASession::unmount(std::shared_ptr<DLDisk> disk, Unmount how,
                        DLDisk::Completion completion) const {
    m_queue.async([disk = std::move(disk), how, completion = std::move(completion)] {
        completion(DLManager::shared()->unmount(disk, how));
    });
}

} // namespace portavo
