#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <cstdint>

namespace portavo {

/// Caches that the system would give up to make room. Linux keeps none, so there is nothing to
/// purge. Thread-safe.
class PurgeableSpace : public Service<PurgeableSpace> {
public:
    static std::shared_ptr<PurgeableSpace> createDefault();

    virtual std::uint64_t amount(const Path& mountPoint) const = 0;
    /// Blocks, and answers how many bytes it freed.
    virtual Result<std::uint64_t> purge(const Path& mountPoint, std::uint64_t bytes) = 0;
};

} // namespace portavo
