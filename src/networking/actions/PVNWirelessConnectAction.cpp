/*
 * Builds the request that carries the network's name and password, while the description shows the
 * name alone.
 */
#include "networking/actions/PVNWirelessConnectAction.h"

namespace portavo {

std::string PVNWirelessConnectAction::description() const {
    return fmt::format("<{} {}: {}>", descriptionForActionID(actionID()), uniqueID(), m_ssid);
}

Value PVNWirelessConnectAction::request() const {
    return Dictionary{{"SSID", m_ssid}, {"Password", m_password}};
}

} // namespace portavo
