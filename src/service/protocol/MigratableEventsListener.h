#pragma once

#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

/// The callbacks of PVDPScannerProtocol. A system comes as its property dictionary.
class MigratableEventsListener {
public:
    virtual ~MigratableEventsListener() = default;

    /// Also sent for every known system when the client connects, this computer's first.
    virtual void systemAppeared(const Dictionary& system) = 0;
    virtual void systemDisappeared(const Dictionary& system) = 0;
    virtual void systemChanged(const Dictionary& system) = 0;
    virtual void requestUIFocusOnSystem(const PVSystemID& system) = 0;

    using Self = MigratableEventsListener;
    using Operations = ipc::Operations<&Self::systemAppeared, &Self::systemDisappeared,
                                       &Self::systemChanged, &Self::requestUIFocusOnSystem>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
