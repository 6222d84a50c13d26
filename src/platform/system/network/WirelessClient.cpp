#include "platform/system/network/WirelessClient.h"

#include "platform/security/SystemKeychain.h"

namespace portavo {

namespace {

/// The keychain's service of wireless passwords. Items are found by their account, the network's
/// name, whatever service they were stored under.
constexpr char wirelessPasswordService[] = "Portavo_Wireless_Passwords";
constexpr int keychainWriteFailed = -61;

/// A computer without a radio.
class NoRadioWirelessClient final : public WirelessClient {
public:
    std::vector<std::string> interfaceNames() const override { return {}; }
    void stopHostAPMode(const std::string&) override {}

    void activate() override {}
    void invalidate() override {}

    std::optional<WirelessNetworkProfile>
    knownNetworkProfileMatching(const WirelessNetworkProfile&) const override {
        return std::nullopt;
    }
    Result<void> addKnownNetworkProfile(const WirelessNetworkProfile&) override {
        return fail(PlatformError::Unavailable, "This computer has no wireless radio.");
    }

    void useSystemKeychainDomain() override {}
    int setPasswordForNetwork(const Data& ssid, const std::string& password) override {
        return SystemKeychain::shared()->storePassword(password, ssid.bytes,
                                                       wirelessPasswordService)
                   ? 0
                   : keychainWriteFailed;
    }
};

} // namespace

void WirelessClient::setDelegate(std::weak_ptr<WirelessClientDelegate> delegate) {
    m_delegate.set(std::move(delegate));
}

void WirelessClient::notifySSIDDidChange(const std::string& interface) const {
    if (const auto delegate = m_delegate.get().lock())
        delegate->ssidDidChangeForWiFiInterfaceWithName(interface);
}

std::shared_ptr<WirelessClient> WirelessClient::createDefault() {
    return std::make_shared<NoRadioWirelessClient>();
}

} // namespace portavo
