#pragma once

#include "platform/disks/DLManager.h"
#include "platform/disks/ZASession.h"

namespace portavo {

/// A thread's own access to disk management, with which backups and shares look up and unmount
/// their disks. Only for that thread.
class PVZMManager {
public:
    static PVZMManager& sharedPVZMManager();

    // Null after tearDown().
    const std::shared_ptr<DLManager>& manager() const { return m_manager; }
    ZASession* zaSession() const { return m_session.get(); }
    void tearDown();

    /// By a name such as "disk2"; null if there is no such disk.
    std::shared_ptr<DLDisk> copyDiskForDiskIdentifier(std::string_view identifier) const;

private:
    PVZMManager() = default;

    std::shared_ptr<DLManager> m_manager = DLManager::shared();
    std::unique_ptr<ZASession> m_session = std::make_unique<ZASession>();
};

} // namespace portavo
