#include "networking/PVNWirelessController.h"

#include "networking/PVNNetworkLog.h"

#include <openssl/rand.h>

namespace portavo {

namespace {

/// Letters and digits that cannot be taken for one another.
std::string randomText(std::size_t length) {
    static constexpr std::string_view alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1)
        throw std::runtime_error("No random bytes");
    for (char& byte : bytes)
        byte = alphabet[static_cast<unsigned char>(byte) % alphabet.size()];
    return bytes;
}

} // namespace

std::shared_ptr<PVNWirelessController> PVNWirelessController::createDefault() {
    return std::make_shared<PVNWirelessController>();
}

Error PVNWirelessController::wirelessErrorWithCode(PVNWirelessError code) {
    return Error(PVNWirelessErrorDomain, code);
}

std::optional<std::string> PVNWirelessController::appropriateWirelessSoftAPInterface() const {
    return std::nullopt;
}

std::vector<int> PVNWirelessController::supportedChannelsForInterface(const std::string&) const {
    return {};
}

std::string PVNWirelessController::randomAcessPointSSID() const {
    return "Portavo-" + randomText(6);
}

std::string PVNWirelessController::randomAcessPointPassword() const {
    return randomText(20);
}

Result<void> PVNWirelessController::startAccessPointWithName(const std::string&, const std::string&,
                                                             const std::vector<int>&) {
    return fail(PVNWirelessErrorDomain, PVNWirelessError::HostingFailed,
                "This computer has no wireless radio to host an access point with.");
}

void PVNWirelessController::stopAccessPoint() {
    if (m_hostingAP.get()) {
        m_hostingAP.set(false);
        notifyDelegates(
            [](PVNWirelessChangesProtocol& delegate) { delegate.wirelessAccessPointDestroyed(); });
    }
}

void PVNWirelessController::setCurrentWirelessNetwork(const std::string& ssid,
                                                      const std::string& bssid) {
    m_currentWirelessBSSID.set(bssid);
    m_currentWirelessSSID.set(ssid);
    if (ssid.empty())
        notifyDelegates([](PVNWirelessChangesProtocol& delegate) {
            delegate.disassociatedFromCurrentNetwork();
        });
    else
        notifyDelegates([&](PVNWirelessChangesProtocol& delegate) {
            delegate.associatedWithWirelessNetwork(ssid);
        });
}

void PVNWirelessController::addDelegate(std::weak_ptr<PVNWirelessChangesProtocol> delegate) {
    m_delegates.with([&](auto& delegates) { delegates.push_back(std::move(delegate)); });
}

void PVNWirelessController::notifyDelegates(
    const std::function<void(PVNWirelessChangesProtocol&)>& tell) {
    const auto delegates = m_delegates.with([](auto& list) {
        std::erase_if(list, [](const auto& delegate) { return delegate.expired(); });
        return list;
    });
    for (const auto& weak : delegates)
        if (auto delegate = weak.lock())
            tell(*delegate);
}

void PVNWirelessController::notifyDelegatesWillAttemptNetworkSwitch(std::int64_t process) {
    // Process 3 waits for the person to move the source.
    notifyDelegates([process](PVNWirelessChangesProtocol& delegate) {
        delegate.willAttemptWirelessNetworkSwitch(process == 3);
    });
}

void PVNWirelessController::notifyDelegatesDidAttemptNetworkSwitch(bool succeeded) {
    notifyDelegates([succeeded](PVNWirelessChangesProtocol& delegate) {
        delegate.didAttemptWirelessNetworkSwitch(succeeded);
    });
}

} // namespace portavo
