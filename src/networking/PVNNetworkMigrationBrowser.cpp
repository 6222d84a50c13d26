#include "networking/PVNNetworkMigrationBrowser.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkSession.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNResponder.h"
#include "platform/base/Guarded.h"
#include "platform/base/Queue.h"

#include <avahi-common/address.h>
#include <avahi-core/lookup.h>

#include <net/if.h>

#include <map>
#include <set>

namespace portavo {

namespace {

Guarded<std::set<std::string, std::less<>>>& localInstanceNames() {
    static auto& names = *new Guarded<std::set<std::string, std::less<>>>;
    return names;
}

constexpr std::size_t maximumPeers = 256;

bool isKeyDigest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string interfaceName(AvahiIfIndex index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

} // namespace

struct PVNNetworkMigrationBrowser::State : std::enable_shared_from_this<State> {
    SystemAppeared appeared;
    SystemDisappeared disappeared;
    bool allowLocal = false;
    std::vector<std::string> interfaces;

    // What the responder's thread keeps, under its lock.
    struct Instance {
        AvahiSServiceResolver* resolver = nullptr;
        std::optional<PVNNetworkSession::Endpoint> endpoint;
    };
    struct Peer {
        std::map<std::pair<AvahiIfIndex, AvahiProtocol>, Instance> instances;
        std::string key;
        std::shared_ptr<PVNNetworkSession> session;
    };
    std::map<std::string, Peer> peers;
    AvahiServer* server = nullptr;
    AvahiSServiceBrowser* browser = nullptr;
    std::string clientKey;

    // The callbacks leave the responder's thread, so that they may call anything.
    Queue delivery = Queue::serial("com.quinvo.portavo.networking.browser");
    std::mutex delivering;
    bool stopped = false;
    std::shared_ptr<PVNResponder> responder;

    void deliver(std::function<void(State&)> call) {
        delivery.async([weak = weak_from_this(), call = std::move(call)] {
            auto self = weak.lock();
            if (!self)
                return;
            std::lock_guard lock(self->delivering);
            if (!self->stopped)
                call(*self);
        });
    }

    static void browsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags flags, void* context) {
        auto* self = static_cast<State*>(context);
        if (event == AVAHI_BROWSER_FAILURE) {
            PVNNetworkLog::warning("Browsing for {} failed", PVNMigrationServiceType);
            return;
        }
        if (!name || !type)
            return;
        if (event == AVAHI_BROWSER_NEW) {
            // What a network can make this computer keep is bounded.
            if (!self->peers.contains(name) && self->peers.size() >= maximumPeers) {
                PVNNetworkLog::warning("Ignored {}: {} peers are known already", name,
                                       self->peers.size());
                return;
            }
            auto& instance = self->peers[name].instances[{interface, protocol}];
            if (instance.resolver)
                return;
            (void)flags;
            instance.resolver = avahi_s_service_resolver_new(
                self->server, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                AvahiLookupFlags(0), &State::resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->removeInstance(name, {interface, protocol});
        }
    }

    void removeInstance(const std::string& name, std::pair<AvahiIfIndex, AvahiProtocol> where) {
        const auto found = peers.find(name);
        if (found == peers.end())
            return;
        Peer& peer = found->second;
        const auto instance = peer.instances.find(where);
        if (instance != peer.instances.end()) {
            if (instance->second.resolver)
                avahi_s_service_resolver_free(instance->second.resolver);
            peer.instances.erase(instance);
        }
        if (!peer.session) {
            if (peer.instances.empty())
                peers.erase(found);
            return;
        }
        updateEndpoints(name, peer);
        if (std::none_of(peer.instances.begin(), peer.instances.end(),
                         [](const auto& entry) { return entry.second.endpoint.has_value(); })) {
            // Gone from every interface: told once, as it was announced once.
            for (auto& [place, remaining] : peer.instances)
                if (remaining.resolver)
                    avahi_s_service_resolver_free(remaining.resolver);
            auto session = peer.session;
            peers.erase(found);
            deliver([name, session](State& state) {
                session->peerDisappeared(name);
                if (state.disappeared)
                    state.disappeared(PVNMigrationServiceType, name);
            });
        }
    }

    void updateEndpoints(const std::string& name, Peer& peer) {
        std::vector<PVNNetworkSession::Endpoint> endpoints;
        for (const auto& [place, instance] : peer.instances)
            if (instance.endpoint)
                endpoints.push_back(*instance.endpoint);
        auto session = peer.session;
        // The record in the session stays the one it was announced with.
        auto record = session->resolvedTxtRecord();
        session->setResolvedPeer(name, peer.key, record, std::move(endpoints));
    }

    static void resolved(AvahiSServiceResolver* resolver, AvahiIfIndex interface,
                         AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                         const char*, const char*, const char*, const AvahiAddress* address,
                         std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags,
                         void* context) {
        auto* self = static_cast<State*>(context);
        if (!name)
            return;
        const auto peer = self->peers.find(name);
        if (peer == self->peers.end())
            return;
        const auto instance = peer->second.instances.find({interface, protocol});
        if (instance == peer->second.instances.end() || instance->second.resolver != resolver)
            return;
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // It may come back; the browser tells when it is gone.
            return;
        }
        self->found(name, {interface, protocol}, *address, port, PVNResponder::txtRecord(txt),
                    (flags & AVAHI_LOOKUP_RESULT_OUR_OWN) != 0);
    }

    void found(const std::string& name, std::pair<AvahiIfIndex, AvahiProtocol> where,
               const AvahiAddress& address, std::uint16_t port, PVNTxtRecord record, bool ours) {
        if (!allowLocal && (ours || isLocalInstanceName(name)))
            return;
        // The code is this computer's to compute, never the peer's to say.
        record.erase("pass");
        const auto key = record.find(PVNETINFO_KEY);
        const auto uuid = record.find(PVNETINFO_UUID);
        if (key == record.end() || !isKeyDigest(key->second)) {
            PVNNetworkLog::info("Ignored {}: it advertises no key", name);
            return;
        }
        if (uuid != record.end() && uuid->second != PVNServerUUIDForKey(key->second)) {
            PVNNetworkLog::warning("Ignored {}: its identifier is not the one of its key", name);
            return;
        }
        Peer& peer = peers[name];
        if (peer.session && peer.key != key->second) {
            PVNNetworkLog::warning("Ignored {} on another interface: it shows another key", name);
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, &address);
        peer.instances[where].endpoint = PVNNetworkSession::Endpoint{
            .address = text, .port = port, .interface = interfaceName(where.first)};
        if (peer.session) {
            updateEndpoints(name, peer);
            if (peer.session->resolvedTxtRecord() != record)
                deliver([session = peer.session, name, record](State&) {
                    session->peerUpdatedTxtRecord(name, record);
                });
            return;
        }
        peer.key = key->second;
        peer.session = PVNNetworkSession::create();
        peer.session->setResolvedPeer(name, peer.key, record, {*peer.instances[where].endpoint});
        deliver([session = peer.session, record, name, serverKey = peer.key](State& state) {
            if (state.appeared)
                state.appeared(session, record, PVNMigrationServiceType, name, state.clientKey,
                               serverKey);
        });
    }
};

PVNNetworkMigrationBrowser::PVNNetworkMigrationBrowser(SystemAppeared appeared,
                                                       SystemDisappeared disappeared)
    : m_state(std::make_shared<State>()) {
    m_state->appeared = std::move(appeared);
    m_state->disappeared = std::move(disappeared);
}

PVNNetworkMigrationBrowser::~PVNNetworkMigrationBrowser() {
    stop();
}

void PVNNetworkMigrationBrowser::setAllowLocalNetworkServer(bool allow) {
    m_state->allowLocal = allow;
}

void PVNNetworkMigrationBrowser::setInterfaces(std::vector<std::string> interfaces) {
    m_state->interfaces = std::move(interfaces);
}

Result<void> PVNNetworkMigrationBrowser::start() {
    stop();
    auto identity = TRY(PVHaulwaySSL::identity());
    auto state = m_state;
    state->clientKey = identity->keyDigest();
    {
        std::lock_guard lock(state->delivering);
        state->stopped = false;
    }
    state->responder = TRY(PVNResponder::browsing(state->interfaces));
    bool browsing = false;
    state->responder->perform([&](AvahiServer* server) {
        state->server = server;
        state->browser = avahi_s_service_browser_new(
            server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, PVNMigrationServiceType, nullptr,
            AvahiLookupFlags(0), &State::browsed, state.get());
        browsing = state->browser != nullptr;
    });
    if (!browsing) {
        state->responder.reset();
        return fail(PlatformError::Failed, "Could not browse for migration services");
    }
    return {};
}

void PVNNetworkMigrationBrowser::stop() {
    auto state = m_state;
    {
        // Waits for a callback that runs, unless it is the caller.
        std::unique_lock lock(state->delivering, std::defer_lock);
        if (!state->delivery.isCurrent())
            lock.lock();
        state->stopped = true;
    }
    if (!state->responder)
        return;
    state->responder->perform([&](AvahiServer*) {
        for (auto& [name, peer] : state->peers)
            for (auto& [place, instance] : peer.instances)
                if (instance.resolver)
                    avahi_s_service_resolver_free(instance.resolver);
        state->peers.clear();
        if (state->browser)
            avahi_s_service_browser_free(state->browser);
        state->browser = nullptr;
    });
    state->responder.reset();
}

void PVNNetworkMigrationBrowser::addLocalInstanceName(const std::string& name) {
    localInstanceNames().with([&](auto& names) { names.insert(name); });
}

bool PVNNetworkMigrationBrowser::isLocalInstanceName(const std::string& name) {
    return localInstanceNames().with([&](auto& names) { return names.contains(name); });
}

} // namespace portavo
