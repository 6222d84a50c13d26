#pragma once

#include "platform/base/values/Value.h"
#include "service/protocol/PVQPCClassWhitelist.h"

namespace portavo {

/// The callbacks of PVDMigrateFromProtocol.
class MigrationPairingEventsListener {
public:
    virtual ~MigrationPairingEventsListener() = default;

    /// The other computer asks to pair and shows this code, for the user to compare.
    virtual void receiveUpdatedPasscode(std::optional<std::uint64_t> passcode) = 0;
    virtual void pairingCompleted() = 0;

    using Self = MigrationPairingEventsListener;
    using Operations = ipc::Operations<&Self::receiveUpdatedPasscode, &Self::pairingCompleted>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
