#pragma once

#include "platform/base/values/Value.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <optional>
#include <set>

namespace portavo {

enum class PVResourceKey {
    FileResourceType,
    TotalFileSize,
    ContentModificationDate,
    LinkCount,
    VolumeIdentifier,
    InodeNumber,
    IsSystemImmutable,
};
using PVResourceKeys = std::set<PVResourceKey>;

/// The attributes of one item of a system. The type always comes; the others if asked for, except
/// from the oldest peers, which answer their whole set whatever the question.
struct PVResourceValues {
    files::Type fileResourceType = files::Type::Unknown;
    std::optional<std::uint64_t> totalFileSize;
    std::optional<Date> contentModificationDate;
    std::optional<std::uint32_t> linkCount;
    std::optional<std::uint64_t> volumeIdentifier;
    std::optional<std::uint64_t> inodeNumber;
    std::optional<bool> isSystemImmutable;
    // Only the oldest peers tell these.
    std::optional<bool> hasHiddenExtension;
    std::optional<Date> creationDate;
    /// What such a peer answered that has no field above, under its own name and unchanged.
    Dictionary otherAttributes;
};

} // namespace portavo
