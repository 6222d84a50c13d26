#include "networking/PVNVaultboxBrowser.h"

#include "networking/PVNNetworkLog.h"
#include "networking/PVNServiceDiscovery.h"
#include "platform/base/text/Text.h"

#include <map>
#include <set>

namespace portavo {

namespace {

constexpr std::size_t maximumDevices = 64;
constexpr std::size_t maximumShares = 32;
constexpr std::uint16_t smbPort = 445;

std::optional<std::uint64_t> flagsFrom(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos ||
        digits.size() > 16)
        return std::nullopt;
    return std::stoull(digits, nullptr, hex ? 16 : 10);
}

} // namespace

struct PVNVaultboxBrowser::State {
    Callbacks callbacks;

    // What the responder's thread keeps, under its lock.
    struct Device {
        std::string host;
        std::optional<std::string> model;
        /// The shares announced, by name.
        std::set<std::string> shares;
    };
    std::map<std::string, Device> devices;

    PVNServiceDiscovery discovery{
        PVNVaultboxServiceType,
        maximumDevices,
        {.resolved = [this](const PVNServiceDiscovery::Resolution& found) { resolved(found); },
         .removed = [this](const std::string& name, PVNServiceDiscovery::Place,
                           std::size_t remaining) { removed(name, remaining); }}};

    void removed(const std::string& name, std::size_t remaining) {
        if (remaining > 0 || devices.erase(name) == 0)
            return;
        discovery.deliver([this, name] {
            if (callbacks.deviceDisappeared)
                callbacks.deviceDisappeared(name);
        });
    }

    void resolved(const PVNServiceDiscovery::Resolution& found) {
        if (found.hostName.empty())
            return;
        const std::string& name = found.name;
        const PVNTxtRecord& record = found.record;
        std::optional<std::string> model;
        if (const auto entry = record.find(PVNVaultboxModelKey);
            entry != record.end() && !entry->second.empty())
            model = entry->second;
        auto [known, isNew] = devices.try_emplace(name);
        Device& device = known->second;
        if (isNew) {
            device.host = found.hostName;
            device.model = model;
            discovery.deliver([this, host = device.host, name, model] {
                if (callbacks.deviceAppeared)
                    callbacks.deviceAppeared(host, name, model);
            });
        } else if (model && model != device.model) {
            device.model = model;
            discovery.deliver([this, host = device.host, model = *model] {
                if (callbacks.modelIDFound)
                    callbacks.modelIDFound(host, model);
            });
        }
        for (std::size_t number = 0; number < maximumShares; ++number) {
            const auto share = record.find(PVNVaultboxShareKeyPrefix + std::to_string(number));
            if (share == record.end())
                break;
            const std::string& shareName = share->second;
            // A name that would leave the share's place is no share.
            if (!Path::isComponent(shareName) || shareName == "." || shareName == ".." ||
                device.shares.contains(shareName))
                continue;
            const auto flagText = record.find(PVNVaultboxFlagsKeyPrefix + std::to_string(number));
            const std::optional<std::uint64_t> flags = flagText == record.end()
                                                           ? std::optional<std::uint64_t>(0)
                                                           : flagsFrom(flagText->second);
            if (!flags) {
                PVNNetworkLog::info("Ignored share {} of {}: its flags are no number", shareName,
                                    name);
                continue;
            }
            device.shares.insert(shareName);
            Url url{.scheme = "smb", .host = found.address, .path = Path("/") / Path(shareName)};
            if (found.port != 0 && found.port != smbPort)
                url.port = found.port;
            // A share is named after its device: a backup that lost its share finds the device
            // to remove by that name.
            discovery.deliver([this, host = device.host, url, name, flags = *flags] {
                if (callbacks.shareAppeared)
                    callbacks.shareAppeared(host, url, name, flags);
            });
        }
    }
};

PVNVaultboxBrowser::PVNVaultboxBrowser(Callbacks callbacks) : m_state(std::make_shared<State>()) {
    m_state->callbacks = std::move(callbacks);
}

PVNVaultboxBrowser::~PVNVaultboxBrowser() {
    stop();
}

void PVNVaultboxBrowser::setInterfaces(std::vector<std::string> interfaces) {
    m_state->discovery.setInterfaces(std::move(interfaces));
}

Result<void> PVNVaultboxBrowser::start() {
    stop();
    return m_state->discovery.start();
}

void PVNVaultboxBrowser::stop() {
    m_state->discovery.stop();
    // No handler runs now, and none follows until the next start.
    m_state->devices.clear();
}

} // namespace portavo
