#include "networking/PVNWirelessController.h"

namespace portavo {

PVNWirelessController& PVNWirelessController::sharedController() {
    static auto& controller = *new PVNWirelessController;
    return controller;
}

void PVNWirelessController::addDelegate(std::weak_ptr<PVNWirelessChangesProtocol> delegate) {
    m_delegates.with([&](auto& delegates) { delegates.push_back(std::move(delegate)); });
}

} // namespace portavo
