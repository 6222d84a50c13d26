/*
 * Runs an embedded Avahi server on a threaded poll, either publishing a host name or only
 * browsing. start() builds the State, the event loop and the server in that order and starts the
 * thread last; the destructor takes them down in reverse. Other threads reach the server through
 * perform(), which holds the poll's lock. The two TXT functions convert records and need no
 * responder.
 */
#include "networking/session/PVNResponder.h"

#include "networking/PVNNetworkLog.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>

#include <map>
#include <mutex>

namespace portavo {

namespace {

// The responder's own chatter goes to the common log, at its level.
void logThroughOurs(AvahiLogLevel level, const char* text) {
    // Avahi's levels grow less severe as they rise: errors and warnings pass here, notices and
    // information below, and debug text is dropped.
    if (level <= AVAHI_LOG_WARN)
        PVNNetworkLog::warning("mDNS: {}", text);
    else if (level <= AVAHI_LOG_INFO)
        PVNNetworkLog::info("mDNS: {}", text);
}

} // namespace

// Avahi keeps a plain pointer to this as its callback context. It lives on the heap, so its
// address stays the same when the responder's pointer is moved.
struct PVNResponder::State {
    Options options;
    AvahiThreadedPoll* poll = nullptr;
    AvahiServer* server = nullptr;
    bool running = false;

    static void serverChanged(AvahiServer* server, AvahiServerState state, void* context) {
        auto* self = static_cast<State*>(context);
        // Avahi's alternative for a name such as desk is desk-2. The new name is set before
        // stateChanged hears of the collision, so the owner can already read it from the server.
        if (state == AVAHI_SERVER_COLLISION && !self->options.hostName.empty()) {
            // Another host answers to the name: take the next one, as the protocol wants.
            char* next = avahi_alternative_host_name(avahi_server_get_host_name(server));
            PVNNetworkLog::info("mDNS: the host name is taken, now {}", next);
            avahi_server_set_host_name(server, next);
            avahi_free(next);
        }
        if (self->options.stateChanged)
            self->options.stateChanged(server, static_cast<int>(state));
    }
};

Result<std::unique_ptr<PVNResponder>> PVNResponder::start(Options options) {
    static std::once_flag logging;
    // The log function is one for the whole library in this process, not one per server.
    std::call_once(logging, [] { avahi_set_log_function(logThroughOurs); });

    std::unique_ptr<PVNResponder> responder(new PVNResponder);
    responder->m_state = std::make_unique<State>();
    State& state = *responder->m_state;
    state.options = std::move(options);
    state.poll = avahi_threaded_poll_new();
    if (!state.poll)
        return fail(PlatformError::Failed, "The multicast DNS responder has no event loop");

    AvahiServerConfig config;
    avahi_server_config_init(&config);
    config.use_ipv4 = 1;
    // Link-local IPv6 addresses need a scope that the links do not carry: IPv4 only.
    config.use_ipv6 = 0;
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.enable_reflector = 0;
    config.enable_wide_area = 0;
    const bool publishes = !state.options.hostName.empty();
    config.disable_publishing = publishes ? 0 : 1;
    config.publish_addresses = publishes ? 1 : 0;
    if (publishes) {
        // The string must come from Avahi's allocator, as avahi_server_config_free() releases it.
        avahi_free(config.host_name);
        config.host_name = avahi_strdup(state.options.hostName.c_str());
    }
    for (const auto& interface : state.options.interfaces)
        config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, interface.c_str());
    int error = 0;
    // The callback may run before this call returns, while state.server is still null, so it works
    // with the server passed to it.
    state.server = avahi_server_new(avahi_threaded_poll_get(state.poll), &config,
                                    &State::serverChanged, &state, &error);
    // The server has made its own copy of the configuration, so this one is freed on success and
    // failure alike.
    avahi_server_config_free(&config);
    if (!state.server)
        return fail(
            PlatformError::Unavailable,
            fmt::format("The multicast DNS responder did not start: {}", avahi_strerror(error)));
    if (avahi_threaded_poll_start(state.poll) < 0)
        return fail(PlatformError::Failed, "The multicast DNS responder's thread did not start");
    state.running = true;
    return responder;
}

// The map holds weak pointers, so a responder ends with its last browser and the next call starts
// a new one. The key is the list as given: the same interfaces in another order get another
// responder.
Result<std::shared_ptr<PVNResponder>>
PVNResponder::browsing(const std::vector<std::string>& interfaces) {
    static std::mutex mutex;
    // Allocated and not deleted, so it can still be used while static objects are destroyed at
    // exit.
    static auto& shared = *new std::map<std::vector<std::string>, std::weak_ptr<PVNResponder>>;
    const std::lock_guard lock(mutex);
    if (auto running = shared[interfaces].lock())
        return running;
    // Started with the mutex held, so two callers cannot each start one. After a failure the entry
    // stays empty and the next call tries again.
    std::shared_ptr<PVNResponder> responder =
        TRY(start({.hostName = {}, .interfaces = interfaces, .stateChanged = {}}));
    shared[interfaces] = responder;
    return responder;
}

PVNResponder::~PVNResponder() {
    if (!m_state)
        return;
    if (m_state->running)
        avahi_threaded_poll_stop(m_state->poll);
    // The server goes before the poll, since its watches and timers are registered there.
    if (m_state->server)
        avahi_server_free(m_state->server);
    if (m_state->poll)
        avahi_threaded_poll_free(m_state->poll);
}

// The function runs on the caller's thread while the event loop is held off, so it should be
// brief.
void PVNResponder::perform(const std::function<void(AvahiServer* server)>& function) {
    avahi_threaded_poll_lock(m_state->poll);
    function(m_state->server);
    avahi_threaded_poll_unlock(m_state->poll);
}

// The caller owns the list and frees it with avahi_string_list_free(). Values go in by length, so
// they may hold zero bytes; each entry is put in front, which reverses the order of the record.
AvahiStringList* PVNResponder::txtStrings(const PVNTxtRecord& record) {
    AvahiStringList* strings = nullptr;
    for (const auto& [key, value] : record)
        strings = avahi_string_list_add_pair_arbitrary(
            strings, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()),
            value.size());
    return strings;
}

// Leaves the list to its caller and frees only the copies made for each entry. A key without a
// value gets an empty one.
PVNTxtRecord PVNResponder::txtRecord(AvahiStringList* strings) {
    PVNTxtRecord record;
    for (AvahiStringList* entry = strings; entry; entry = avahi_string_list_get_next(entry)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(entry, &key, &value, &size) != 0)
            continue;
        // The first of a repeated key counts, as DNS-SD says.
        record.emplace(key, value ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return record;
}

} // namespace portavo
