#include "sources/network/PVWirelessController.h"

#include "networking/PVNWirelessController.h"

namespace portavo {

std::shared_ptr<PVWirelessController> PVWirelessController::createDefault() {
    return std::make_shared<PVWirelessController>();
}

Result<void> PVWirelessController::attemptAccessPointAssocationWithSystem(PVSystem_Daemon&,
                                                                          Seconds) {
    // TODO(network): ask the source for its switch process, host the access point, hand its name
    // and password over, and wait for the source to come back on it.
    return fail(PVNWirelessErrorDomain, static_cast<std::int64_t>(PVNWirelessError::NotSupported),
                "This computer cannot host an access point yet.");
}

} // namespace portavo
