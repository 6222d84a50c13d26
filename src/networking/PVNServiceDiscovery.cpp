/*
 * Browses for one service type through Avahi and resolves each instance separately at each place
 * where it is seen. Control starts in start(), which obtains the responder and creates a browser;
 * browsed() then adds or drops resolvers, and resolved() turns their answers into the owner's
 * handler calls. Those callbacks share one State, reached through a raw context pointer, so stop()
 * has to free the browser and the resolvers before that State may go. Work passed to deliver()
 * leaves the responder's thread and runs later under a lock of its own, where a stop or a restart
 * cancels it.
 */
#include "networking/PVNServiceDiscovery.h"

#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNResponder.h"
#include "platform/base/queues/Queue.h"

#include <avahi-common/address.h>
#include <avahi-core/lookup.h>

#include <net/if.h>

#include <atomic>
#include <map>
#include <mutex>

namespace portavo {

namespace {

/// The responder's flags have no member for none.
constexpr auto noLookupFlags = static_cast<AvahiLookupFlags>(0);

// Empty when the index names no interface any more, as when an adapter is unplugged between the
// answer and this lookup.
std::string interfaceName(AvahiIfIndex index) {
    char name[IF_NAMESIZE] = {};
    return if_indextoname(static_cast<unsigned>(index), name) ? std::string(name) : std::string();
}

} // namespace

// Held by a shared pointer so that a queued delivery can keep a weak reference and find out
// whether the discovery still exists.
struct PVNServiceDiscovery::State : std::enable_shared_from_this<State> {
    std::string serviceType;
    std::size_t maximumInstances = 0;
    Handlers handlers;
    std::vector<std::string> interfaces;
    std::function<void(std::function<void()>)> run;
    Queue delivery = Queue::serial("com.quinvo.portavo.networking.browser");

    // What the responder's thread keeps, under its lock: a resolver for each place of each name.
    std::map<std::string, std::map<Place, AvahiSServiceResolver*>> instances;
    AvahiServer* server = nullptr;
    AvahiSServiceBrowser* browser = nullptr;
    std::shared_ptr<PVNResponder> responder;

    // Recursive, so that what is delivered may stop the discovery.
    std::recursive_mutex delivering;
    // True from the beginning, so anything delivered before the first start() is dropped.
    bool stopped = true;
    // What was handed on before a restart is not delivered after it. Read on the responder's
    // thread without the lock, which a delivery that stops holds while it waits for that thread.
    std::atomic<std::uint64_t> generation = 0;

    // The generation is read when the call is handed on and compared when it runs. A call handed
    // on in generation 3 that is still queued when a restart makes it 4 is dropped, although
    // `stopped` is false again by then.
    void deliver(std::function<void()> call) {
        auto unit = [weak = weak_from_this(), generation = generation.load(),
                     call = std::move(call)] {
            const auto self = weak.lock();
            if (!self)
                return;
            // Held for the whole call, which is what makes stop() on another thread wait until the
            // call has returned.
            std::lock_guard lock(self->delivering);
            if (!self->stopped && self->generation == generation)
                call();
        };
        if (run)
            run(std::move(unit));
        else
            delivery.async(std::move(unit));
    }

    static void browsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<State*>(context);
        // Only logged: the known instances and the browser stay as they are until stop() frees
        // them.
        if (event == AVAHI_BROWSER_FAILURE) {
            PVNNetworkLog::warning("Browsing for {} failed", self->serviceType);
            return;
        }
        // Avahi also sends events about the browsing itself, such as the end of the cached
        // answers, and these carry no name.
        if (!name || !type)
            return;
        const Place place{.interface = interface, .protocol = protocol};
        if (event == AVAHI_BROWSER_NEW) {
            // The limit counts names, not places. With a maximum of 2 and both a and b known, a on
            // a second interface still gets a resolver, while c is ignored; a later removal of c
            // finds nothing and reports nothing.
            if (!self->instances.contains(name) &&
                self->instances.size() >= self->maximumInstances) {
                PVNNetworkLog::warning("Ignored {}: {} of {} are known already", name,
                                       self->instances.size(), self->serviceType);
                return;
            }
            auto& resolver = self->instances[name][place];
            // A place announced twice keeps its first resolver. If none could be made, the null
            // entry stays: it counts as a place, and another announcement tries again.
            if (!resolver)
                resolver = avahi_s_service_resolver_new(self->server, interface, protocol, name,
                                                        type, domain, AVAHI_PROTO_INET,
                                                        noLookupFlags, &State::resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->remove(name, place);
        }
    }

    void remove(const std::string& name, Place place) {
        const auto found = instances.find(name);
        if (found == instances.end())
            return;
        const auto resolver = found->second.find(place);
        if (resolver == found->second.end())
            return;
        if (resolver->second)
            avahi_s_service_resolver_free(resolver->second);
        found->second.erase(resolver);
        // Counted before the erase below, which destroys the map that `found` refers to. A name
        // seen at two places reports 1 and then 0, and at 0 it stops counting toward the maximum.
        const std::size_t remaining = found->second.size();
        if (remaining == 0)
            instances.erase(found);
        if (handlers.removed)
            handlers.removed(name, place, remaining);
    }

    static void resolved(AvahiSServiceResolver* resolver, AvahiIfIndex interface,
                         AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                         const char*, const char*, const char* hostName,
                         const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags flags, void* context) {
        auto* self = static_cast<State*>(context);
        // One that is not found may come back; the browser tells when it is gone.
        if (!name || event != AVAHI_RESOLVER_FOUND || !address)
            return;
        const Place place{.interface = interface, .protocol = protocol};
        const auto found = self->instances.find(name);
        if (found == self->instances.end())
            return;
        const auto instance = found->second.find(place);
        // An answer counts only when it comes from the resolver now stored for that place.
        if (instance == found->second.end() || instance->second != resolver)
            return;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        if (self->handlers.resolved)
            self->handlers.resolved({.name = name,
                                     .place = place,
                                     .interface = interfaceName(interface),
                                     .hostName = hostName ? hostName : "",
                                     .address = text,
                                     .port = port,
                                     .record = PVNResponder::txtRecord(txt),
                                     .isOwn = (flags & AVAHI_LOOKUP_RESULT_OUR_OWN) != 0});
    }
};

PVNServiceDiscovery::PVNServiceDiscovery(std::string serviceType, std::size_t maximumInstances,
                                         Handlers handlers)
    : m_state(std::make_shared<State>()) {
    m_state->serviceType = std::move(serviceType);
    m_state->maximumInstances = maximumInstances;
    m_state->handlers = std::move(handlers);
}

PVNServiceDiscovery::~PVNServiceDiscovery() {
    stop();
}

const std::string& PVNServiceDiscovery::serviceType() const {
    return m_state->serviceType;
}

// Read only by start(), so a change made while browsing takes effect at the next start.
void PVNServiceDiscovery::setInterfaces(std::vector<std::string> interfaces) {
    m_state->interfaces = std::move(interfaces);
}

void PVNServiceDiscovery::setDeliveryQueue(std::function<void(std::function<void()>)> run) {
    m_state->run = std::move(run);
}

Result<void> PVNServiceDiscovery::start() {
    stop();
    auto& state = *m_state;
    {
        std::lock_guard lock(state.delivering);
        state.stopped = false;
        // Raised under the same lock that deliveries check it with, so none can see `stopped`
        // cleared together with the old number.
        ++state.generation;
    }
    state.responder = TRY(PVNResponder::browsing(state.interfaces));
    bool browsing = false;
    // The result is read right after this call through a local captured by reference, so the
    // function must have run by the time perform() returns.
    state.responder->perform([&](AvahiServer* server) {
        // Set before the browser exists, because browsed() needs it to create resolvers.
        state.server = server;
        // The interface is left open here since the responder was already given the chosen ones;
        // the protocol keeps browsing to IPv4.
        state.browser = avahi_s_service_browser_new(server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                    state.serviceType.c_str(), nullptr,
                                                    noLookupFlags, &State::browsed, &state);
        browsing = state.browser != nullptr;
    });
    if (!browsing) {
        stop();
        return fail(PlatformError::Failed,
                    fmt::format("Could not browse for {}", state.serviceType));
    }
    return {};
}

void PVNServiceDiscovery::stop() {
    auto& state = *m_state;
    {
        // Waits for a delivery that runs, unless it is the caller.
        std::lock_guard lock(state.delivering);
        // The lock is released before the responder is entered below. Handlers may still run until
        // then, but what they deliver finds `stopped` set.
        state.stopped = true;
    }
    if (!state.responder)
        return;
    // Avahi's objects belong to the server, so they are freed while the responder is still held,
    // and inside perform() so that no callback runs meanwhile. The owner gets no `removed` call
    // for these instances.
    state.responder->perform([&](AvahiServer*) {
        for (auto& [name, places] : state.instances)
            for (auto& [place, resolver] : places)
                if (resolver)
                    avahi_s_service_resolver_free(resolver);
        state.instances.clear();
        if (state.browser)
            avahi_s_service_browser_free(state.browser);
        state.browser = nullptr;
    });
    // With the responder gone, a second stop(), such as the destructor's, returns early.
    state.responder.reset();
}

void PVNServiceDiscovery::deliver(std::function<void()> call) {
    m_state->deliver(std::move(call));
}

} // namespace portavo
