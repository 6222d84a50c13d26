/*
 * Adds up file sizes over a walk, each passing through the fileSize() that takes a status, where
 * links already measured are recognised.
 */
#include "utils/PVPathSizer.h"

#include "platform/files/Walker.h"

namespace portavo {

PVSizeAndCount PVPathSizer::directorySizeAndCount(const Path& path) {
    PVSizeAndCount total;
    files::Walker walker(path);
    while (const auto* entry = walker.next()) {
        if (entry->visit == files::Walker::Visit::Item && !entry->error) {
            total.size += fileSize(entry->status);
            ++total.count;
        }
    }
    return total;
}

std::uint64_t PVPathSizer::fileSize(const Path& path) {
    const auto status = files::status(path);
    return status ? fileSize(*status) : 0;
}

std::uint64_t PVPathSizer::fileSize(const files::Status& status) {
    if (status.isFolder())
        return 0;
    // Only files with several links enter the set. For a 10-byte file with two links in the tree,
    // directorySizeAndCount() adds 10 and then 0 bytes, but counts two items.
    const bool seenBefore =
        status.linkCount > 1 && !m_hardlinkInodes->insert(status.identity).second;
    return seenBefore ? 0 : status.size;
}

} // namespace portavo
