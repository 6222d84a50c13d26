#pragma once

#include "platform/base/Result.h"

namespace portavo {

class PVNAction;

/// Where actions are sent: the target's handle on its source. Thread-safe.
class PVNRemoteProxy {
public:
    virtual ~PVNRemoteProxy() = default;
    /// Blocks until the action has run, with whatever waits and retries that takes.
    virtual Result<void> sendAction(PVNAction& action) = 0;
};

} // namespace portavo
