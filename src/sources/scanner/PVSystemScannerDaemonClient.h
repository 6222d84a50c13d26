#pragma once

#include "platform/base/queues/Observable.h"
#include "sources/PVSystemTypes.h"

namespace portavo {

/// Somebody who needs discovery to run. The scanner follows the mask from any thread.
class PVSystemScannerDaemonClient {
public:
    virtual ~PVSystemScannerDaemonClient() = default;

    virtual const Observable<PVScannerStateMask>& requestedDaemonScannerState() const = 0;
};

} // namespace portavo
