#pragma once

#include "platform/base/queues/WorkerThreads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace portavo {

/// Fetches the ranges of the files whose data comes apart, on a few threads. Each fetch takes the
/// next range of the file that has the fewest fetches under way: files are then written side by
/// side rather than all at one file, whose writes take turns, and a file alone still gets every
/// thread.
///
/// For the one thread that adds files; the fetches run on the fetchers' own. The destructor waits
/// for every range given: one that is to stop early must be made to end first.
class PVNRangeFetchers {
public:
    /// Called once for each range, on a fetcher's thread, several at once.
    using Fetch = std::function<void(std::uint64_t offset, std::uint64_t length)>;
    /// Offset and length.
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    PVNRangeFetchers(std::size_t threadCount, std::size_t fileLimit);
    PVNRangeFetchers(const PVNRangeFetchers&) = delete;
    PVNRangeFetchers& operator=(const PVNRangeFetchers&) = delete;

    /// Holds the caller back while as many files are under way as the limit allows.
    void add(Ranges ranges, Fetch fetch);
    /// Until every range of every file is done.
    void waitForAll();
    /// Until the fetches of the file given first of those under way are all done, for `limit` at
    /// most. At once, and false, when no file is under way.
    bool waitForOldest(std::chrono::milliseconds limit);

private:
    struct File {
        Ranges ranges;
        std::size_t next = 0;
        std::size_t underWay = 0;
        Fetch fetch;
        /// In the order the files came.
        std::uint64_t number = 0;
    };

    /// One task of the threads for each range: it takes whichever range is best to fetch then.
    void fetchNext();
    /// Under m_lock.
    std::list<File>::iterator leastBusy();

    const std::size_t m_fileLimit;
    std::mutex m_lock;
    /// For the caller: room for a file, or a file done.
    std::condition_variable m_room;
    /// Stays where it is while its fetches run.
    std::list<File> m_files;
    std::uint64_t m_filesAdded = 0;
    /// Last, so that its threads end before the files go.
    WorkerThreads m_threads;
};

} // namespace portavo
