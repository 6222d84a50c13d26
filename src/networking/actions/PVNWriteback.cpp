#include "networking/actions/PVNWriteback.h"

#include "networking/PVNNetworkLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace portavo {

PVNWriteback::PVNWriteback(int folder)
    : m_folder(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

PVNWriteback::~PVNWriteback() {
    if (m_thread.joinable())
        m_thread.join();
}

void PVNWriteback::wrote(std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    m_unsynced += bytes;
    if (m_unsynced < bytesBetweenSyncs || !m_folder)
        return;
    m_unsynced = 0;
    m_isRequested = true;
    if (m_isRunning)
        return;
    if (m_thread.joinable())
        m_thread.join();
    // What fails here fails again in the sync that ends the migration, which tells.
    try {
        m_thread = std::thread([this] { run(); });
        m_isRunning = true;
    } catch (const std::system_error& error) {
        PVNNetworkLog::warning("Could not start syncing the destination as it is written: {}",
                               error.what());
    }
}

void PVNWriteback::run() {
    std::unique_lock lock(m_mutex);
    while (m_isRequested) {
        m_isRequested = false;
        lock.unlock();
        (void)::syncfs(m_folder.get());
        lock.lock();
    }
    m_isRunning = false;
}

void startWritebackIfDue(int file, std::uint64_t before, std::uint64_t after) {
    // The whole file: the ranges of a file that is fetched in parts come in any order.
    if (before / bytesBetweenWritebacks != after / bytesBetweenWritebacks)
        (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace portavo
