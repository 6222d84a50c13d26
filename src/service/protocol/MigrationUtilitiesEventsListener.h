/*
 * Declares the two events that report file and size totals to a client of the utilities service.
 */
#pragma once

#include "platform/ipc/Protocol.h"

#include <cstdint>

namespace portavo {

/// The callbacks of PVDUtilitiesProtocol.
class MigrationUtilitiesEventsListener {
public:
    virtual ~MigrationUtilitiesEventsListener() = default;

    // Both arguments have the same type, so their order matters: 3 files of 4096 bytes are (3,
    // 4096).
    virtual void cumulativeDeletedFiles(std::uint64_t files, std::uint64_t byteCount) = 0;
    virtual void cumulativeOtherUsersSize(std::uint64_t size) = 0;

    using Self = MigrationUtilitiesEventsListener;
    using Operations =
        ipc::Operations<&Self::cumulativeDeletedFiles, &Self::cumulativeOtherUsersSize>;
    // Empty, as both events carry nothing but integers.
    static constexpr ipc::ClassNames allowedClasses{};
};

} // namespace portavo
