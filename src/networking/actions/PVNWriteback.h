#pragma once

#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <mutex>
#include <thread>

namespace portavo {

/// Has the disk write large files' data while more of it comes, one sync of the file system at a
/// time on a thread of its own: left in memory, all of it would wait for the sync that ends the
/// migration, with the disk idle during the copy. Small files are left to that sync, as syncing
/// the metadata of their many new items again and again slows the writers down.
///
/// wrote() may come from any thread. The destructor waits for the sync under way.
class PVNWriteback {
public:
    static constexpr std::uint64_t bytesBetweenSyncs = std::uint64_t{64} << 20;

    /// Any folder on the destination's file system. A descriptor that only locates it, as the
    /// entry writer's are, cannot sync.
    explicit PVNWriteback(int folder);
    ~PVNWriteback();
    PVNWriteback(const PVNWriteback&) = delete;
    PVNWriteback& operator=(const PVNWriteback&) = delete;

    void wrote(std::uint64_t bytes);

private:
    void run();

    const FileDescriptor m_folder;
    std::uint64_t m_unsynced = 0;
    std::mutex m_mutex;
    bool m_isRunning = false;
    /// Data came after the sync under way began.
    bool m_isRequested = false;
    std::thread m_thread;
};

} // namespace portavo
