#include "networking/PVNVaultboxBrowser.h"

#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNResponder.h"
#include "platform/base/Queue.h"
#include "platform/base/Text.h"

#include <avahi-common/address.h>
#include <avahi-core/lookup.h>

#include <map>
#include <mutex>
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

struct PVNVaultboxBrowser::State : std::enable_shared_from_this<State> {
    Callbacks callbacks;
    std::vector<std::string> interfaces;

    // What the responder's thread keeps, under its lock.
    struct Device {
        std::map<std::pair<AvahiIfIndex, AvahiProtocol>, AvahiSServiceResolver*> resolvers;
        bool announced = false;
        std::string host;
        std::optional<std::string> model;
        /// The shares announced, by name.
        std::set<std::string> shares;
    };
    std::map<std::string, Device> devices;
    AvahiServer* server = nullptr;
    AvahiSServiceBrowser* browser = nullptr;

    Queue delivery = Queue::serial("com.quinvo.portavo.networking.vaultboxbrowser");
    std::mutex delivering;
    bool stopped = false;
    std::shared_ptr<PVNResponder> responder;

    void deliver(std::function<void(const Callbacks&)> call) {
        delivery.async([weak = weak_from_this(), call = std::move(call)] {
            auto self = weak.lock();
            if (!self)
                return;
            std::lock_guard lock(self->delivering);
            if (!self->stopped)
                call(self->callbacks);
        });
    }

    static void browsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<State*>(context);
        if (event == AVAHI_BROWSER_FAILURE) {
            PVNNetworkLog::warning("Browsing for {} failed", PVNVaultboxServiceType);
            return;
        }
        if (!name || !type)
            return;
        if (event == AVAHI_BROWSER_NEW) {
            if (!self->devices.contains(name) && self->devices.size() >= maximumDevices) {
                PVNNetworkLog::warning("Ignored {}: {} devices are known already", name,
                                       self->devices.size());
                return;
            }
            auto& resolver = self->devices[name].resolvers[{interface, protocol}];
            if (!resolver)
                resolver = avahi_s_service_resolver_new(
                    self->server, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                    AvahiLookupFlags(0), &State::resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->removeInstance(name, {interface, protocol});
        }
    }

    void removeInstance(const std::string& name, std::pair<AvahiIfIndex, AvahiProtocol> where) {
        const auto found = devices.find(name);
        if (found == devices.end())
            return;
        Device& device = found->second;
        if (const auto resolver = device.resolvers.find(where);
            resolver != device.resolvers.end()) {
            if (resolver->second)
                avahi_s_service_resolver_free(resolver->second);
            device.resolvers.erase(resolver);
        }
        if (!device.resolvers.empty())
            return;
        const bool announced = device.announced;
        devices.erase(found);
        if (announced)
            deliver([name](const Callbacks& callbacks) {
                if (callbacks.deviceDisappeared)
                    callbacks.deviceDisappeared(name);
            });
    }

    static void resolved(AvahiSServiceResolver* resolver, AvahiIfIndex interface,
                         AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                         const char*, const char*, const char* hostName,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<State*>(context);
        if (!name || event != AVAHI_RESOLVER_FOUND || !address || !hostName)
            return;
        const auto device = self->devices.find(name);
        if (device == self->devices.end())
            return;
        const auto instance = device->second.resolvers.find({interface, protocol});
        if (instance == device->second.resolvers.end() || instance->second != resolver)
            return;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        self->found(name, device->second, hostName, text, port, PVNResponder::txtRecord(txt));
    }

    void found(const std::string& name, Device& device, const std::string& host,
               const std::string& address, std::uint16_t port, const PVNTxtRecord& record) {
        std::optional<std::string> model;
        if (const auto entry = record.find(PVNVaultboxModelKey);
            entry != record.end() && !entry->second.empty())
            model = entry->second;
        if (!device.announced) {
            device.announced = true;
            device.host = host;
            device.model = model;
            deliver([host, name, model](const Callbacks& callbacks) {
                if (callbacks.deviceAppeared)
                    callbacks.deviceAppeared(host, name, model);
            });
        } else if (model && model != device.model) {
            device.model = model;
            deliver([host = device.host, model = *model](const Callbacks& callbacks) {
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
            Url url{.scheme = "smb", .host = address, .path = Path("/") / Path(shareName)};
            if (port != 0 && port != smbPort)
                url.port = port;
            // A share is named after its device: a backup that lost its share finds the device
            // to remove by that name.
            deliver([host = device.host, url, name, flags = *flags](const Callbacks& callbacks) {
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
    m_state->interfaces = std::move(interfaces);
}

Result<void> PVNVaultboxBrowser::start() {
    stop();
    auto state = m_state;
    {
        std::lock_guard lock(state->delivering);
        state->stopped = false;
    }
    state->responder = TRY(PVNResponder::browsing(state->interfaces));
    bool browsing = false;
    state->responder->perform([&](AvahiServer* server) {
        state->server = server;
        state->browser = avahi_s_service_browser_new(
            server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, PVNVaultboxServiceType, nullptr,
            AvahiLookupFlags(0), &State::browsed, state.get());
        browsing = state->browser != nullptr;
    });
    if (!browsing) {
        state->responder.reset();
        return fail(PlatformError::Failed, "Could not browse for network backup devices");
    }
    return {};
}

void PVNVaultboxBrowser::stop() {
    auto state = m_state;
    {
        std::unique_lock lock(state->delivering, std::defer_lock);
        if (!state->delivery.isCurrent())
            lock.lock();
        state->stopped = true;
    }
    if (!state->responder)
        return;
    state->responder->perform([&](AvahiServer*) {
        for (auto& [name, device] : state->devices)
            for (auto& [place, resolver] : device.resolvers)
                if (resolver)
                    avahi_s_service_resolver_free(resolver);
        state->devices.clear();
        if (state->browser)
            avahi_s_service_browser_free(state->browser);
        state->browser = nullptr;
    });
    state->responder.reset();
}

} // namespace portavo
