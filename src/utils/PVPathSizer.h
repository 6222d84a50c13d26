#pragma once

#include "platform/files/Files.h"
#include "utils/PVSizeAndCount.h"

#include <cstdint>
#include <memory>
#include <set>

namespace portavo {

/// Measures files and trees in logical bytes. A file with several links is measured once in the
/// life of the set that remembers them. What cannot be read counts nothing. For one thread at a
/// time.
class PVPathSizer {
public:
    using HardlinkInodes = std::set<files::Identity>;

    PVPathSizer() : PVPathSizer(std::make_shared<HardlinkInodes>()) {}
    explicit PVPathSizer(std::shared_ptr<HardlinkInodes> hardlinkInodes)
        : m_hardlinkInodes(std::move(hardlinkInodes)) {}

    /// Of a tree or a single item. Folders are not counted, links not followed, and other mounts
    /// not entered.
    PVSizeAndCount directorySizeAndCount(const Path& path);
    std::uint64_t fileSize(const Path& path);
    /// For a caller that has the status already. A folder has no bytes of its own.
    std::uint64_t fileSize(const files::Status& status);

private:
    std::shared_ptr<HardlinkInodes> m_hardlinkInodes;
};

} // namespace portavo
