#include "sources/local/PVZMManager.h"

namespace portavo {

PVZMManager& PVZMManager::sharedPVZMManager() {
    thread_local PVZMManager instance;
    return instance;
}

void PVZMManager::tearDown() {
    m_manager.reset();
    m_session.reset();
}

std::shared_ptr<DLDisk> PVZMManager::copyDiskForDiskIdentifier(std::string_view identifier) const {
    return m_manager ? m_manager->diskWithIdentifier(identifier) : nullptr;
}

} // namespace portavo
