#include "networking/actions/PVNRangeFetchers.h"

namespace portavo {

PVNRangeFetchers::PVNRangeFetchers(std::size_t threadCount, std::size_t fileLimit)
    : m_fileLimit(fileLimit), m_threads(threadCount) {}

void PVNRangeFetchers::add(Ranges ranges, Fetch fetch) {
    const std::size_t count = ranges.size();
    {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [&] { return m_files.size() < m_fileLimit; });
        m_files.push_back(File{std::move(ranges), 0, 0, std::move(fetch), ++m_filesAdded});
    }
    for (std::size_t range = 0; range < count; ++range)
        m_threads.add([this] { fetchNext(); });
}

void PVNRangeFetchers::waitForAll() {
    m_threads.waitForAll();
}

bool PVNRangeFetchers::waitForOldest(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    if (m_files.empty())
        return false;
    const std::uint64_t oldest = m_files.front().number;
    m_room.wait_for(lock, limit,
                    [&] { return m_files.empty() || m_files.front().number != oldest; });
    return true;
}

std::list<PVNRangeFetchers::File>::iterator PVNRangeFetchers::leastBusy() {
    auto chosen = m_files.end();
    for (auto file = m_files.begin(); file != m_files.end(); ++file)
        if (file->next < file->ranges.size() &&
            (chosen == m_files.end() || file->underWay < chosen->underWay))
            chosen = file;
    return chosen;
}

void PVNRangeFetchers::fetchNext() {
    std::unique_lock lock(m_lock);
    // There are as many tasks as ranges, so one that runs always finds a range not taken yet.
    const auto file = leastBusy();
    if (file == m_files.end())
        return;
    const auto [offset, length] = file->ranges[file->next++];
    ++file->underWay;
    lock.unlock();
    file->fetch(offset, length);
    lock.lock();
    --file->underWay;
    if (file->next == file->ranges.size() && file->underWay == 0) {
        m_files.erase(file);
        m_room.notify_all();
    }
}

} // namespace portavo
