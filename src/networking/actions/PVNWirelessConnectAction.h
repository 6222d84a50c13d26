#pragma once

#include "networking/actions/PVNResultAction.h"

#include <string>

namespace portavo {

/// Hands the source the name and password of an access point to join. The result has
/// "connecting", whether it goes.
class PVNWirelessConnectAction final : public PVNResultAction {
public:
    PVNWirelessConnectAction(std::string ssid, std::string password)
        : m_ssid(std::move(ssid)), m_password(std::move(password)) {}

    PVNActionID actionID() const override { return PVNActionID::WirelessConnect; }
    /// Without the password.
    std::string description() const override;

protected:
    Value request() const override;

private:
    const std::string m_ssid;
    const std::string m_password;
};

} // namespace portavo
