#pragma once

#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <mutex>
#include <thread>

namespace portavo {

// The data that comes over the network is written out while more of it comes, not only at the
// sync that ends the migration: otherwise it would sit in memory with the disk idle, and that sync
// would then wait for all of it. Neither way makes anything durable: the copy is on the disk only
// after that last sync, which the migration makes before it records the copy as done.

/// For the files that travel whole on the copy's stream: one sync of the destination's file
/// system after every so much of their data, one at a time on a thread of its own. A sync writes
/// out their many small neighbours and new folders too. Small files alone are left to the last
/// sync, as syncing the metadata of their many new items again and again slows the writers down.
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

/// For a large file that is fetched in ranges: each time its received bytes pass a multiple of
/// this, the writing of that one file's data is started. Unlike a sync of the whole file system,
/// that commits no journal and flushes no disk cache, which a sync after every so much of a few
/// large files' data would do again and again while the file system has little else to write.
constexpr std::uint64_t bytesBetweenWritebacks = std::uint64_t{8} << 20;

/// `file`, open for writing, went from `before` to `after` bytes received. Writers of one file on
/// several threads take both from one atomic addition, so that each multiple is passed once. It
/// only starts the writing (it may wait for room in the disk's queue, not for the data). Its result
/// is not looked at: a write that fails is reported by the last sync.
void startWritebackIfDue(int file, std::uint64_t before, std::uint64_t after);

} // namespace portavo
