#pragma once

#include "platform/base/Clock.h"
#include "platform/base/Result.h"
#include "platform/base/Service.h"

namespace portavo {

class PVSystem_Daemon;

/// Moves a network source and this computer onto a software access point that this computer
/// hosts, in place of the network that they share. Thread-safe; an attempt blocks its caller.
class PVWirelessController : public Service<PVWirelessController> {
public:
    static std::shared_ptr<PVWirelessController> createDefault();
    static PVWirelessController& sharedController() { return *shared(); }

    /// Succeeds once the source has come back over the access point. Its errors are in the domain
    /// of the wireless radio.
    virtual Result<void> attemptAccessPointAssocationWithSystem(PVSystem_Daemon& system,
                                                                Seconds timeout = 30s);
};

} // namespace portavo
