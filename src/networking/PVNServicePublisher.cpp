#include "networking/PVNNetworkMigrationBrowser.h"

#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNResponder.h"
#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"

#include <avahi-common/defs.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-core/core.h>
#include <avahi-core/publish.h>

#include <mutex>

namespace portavo {

namespace {

/// The responder's flags have no member for none.
constexpr auto noPublishFlags = static_cast<AvahiPublishFlags>(0);

} // namespace

struct PVNServicePublisher::State {
    Options options;
    std::mutex lock;
    AvahiSEntryGroup* group = nullptr;
    std::unique_ptr<PVNResponder> responder;

    // On the responder's thread: the service goes up once the host's own records stand, and
    // again after the host has had to take another name.
    void serverChanged(AvahiServer* server, int serverState) {
        if (serverState == AVAHI_SERVER_RUNNING) {
            advertise(server);
        } else if (serverState == AVAHI_SERVER_COLLISION ||
                   serverState == AVAHI_SERVER_REGISTERING) {
            if (group)
                avahi_s_entry_group_reset(group);
        }
    }

    void advertise(AvahiServer* server) {
        if (!group)
            group = avahi_s_entry_group_new(server, nullptr, nullptr);
        if (!group) {
            PVNNetworkLog::warning("Could not advertise {}", options.serviceName);
            return;
        }
        avahi_s_entry_group_reset(group);
        AvahiStringList* strings = PVNResponder::txtStrings(options.txtRecord);
        const int added = avahi_server_add_service_strlst(
            server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, noPublishFlags,
            options.serviceName.c_str(), options.serviceType.c_str(), nullptr, nullptr,
            options.port, strings);
        avahi_string_list_free(strings);
        if (added < 0 || avahi_s_entry_group_commit(group) < 0)
            PVNNetworkLog::warning("Could not advertise {}", options.serviceName);
    }
};

Result<std::unique_ptr<PVNServicePublisher>> PVNServicePublisher::start(Options options) {
    std::unique_ptr<PVNServicePublisher> publisher(new PVNServicePublisher);
    publisher->m_state = std::make_shared<State>();
    auto* state = publisher->m_state.get();
    if (options.hostName.empty())
        options.hostName = "portavo-" + text::toHex(sha256(options.serviceName)).substr(0, 12);
    state->options = std::move(options);
    state->responder =
        TRY(PVNResponder::start({.hostName = state->options.hostName,
                                 .interfaces = state->options.interfaces,
                                 .stateChanged = [state](AvahiServer* server, int serverState) {
                                     state->serverChanged(server, serverState);
                                 }}));
    return publisher;
}

PVNServicePublisher::~PVNServicePublisher() {
    if (!m_state || !m_state->responder)
        return;
    m_state->responder->perform([&](AvahiServer*) {
        if (m_state->group)
            avahi_s_entry_group_free(m_state->group);
        m_state->group = nullptr;
    });
    // Freeing the group sends the goodbyes; stopping the responder then ends its thread.
    m_state->responder.reset();
}

} // namespace portavo
