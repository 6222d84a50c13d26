#pragma once

#include "platform/base/Result.h"

#include <cstdint>

namespace portavo {

/// When this computer last started. It is stored below the system root and has nothing to do with
/// the Linux host's start: only the start-up program renews it. Thread-safe.
struct BootTime {
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;

    /// A computer that has none yet has started just now. Zero if it can't be read or stored.
    static BootTime current();
    /// Durably stores a boot time that is later than the one before, whatever the clock says.
    static Result<BootTime> renew();

    auto operator<=>(const BootTime&) const = default;
};

} // namespace portavo
