#pragma once

#include "networking/PVNetworkProtocol.h"
#include "platform/base/Result.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace portavo {

/// What the browsers of this library share: DNS-SD browsing for one service type, with the
/// process's browsing responder (PVNResponder::browsing()), and resolving of each instance on
/// every interface that it is seen on. A browser keeps what it learns of each instance and tells
/// its owner through deliver(). Thread-safe.
///
/// The two handlers run on the responder's thread, one at a time, and must not wait for anything
/// that waits for the responder.
class PVNServiceDiscovery {
public:
    /// Where an instance is seen: an interface and an address family, as the responder counts.
    struct Place {
        int interface = 0;
        int protocol = 0;
        auto operator<=>(const Place&) const = default;
    };
    /// An instance resolved at one place, and again whenever what it advertises there changes.
    struct Resolution {
        std::string name;
        Place place;
        /// The name of the interface.
        std::string interface;
        /// The host name that it answers to; empty when the responder gave none.
        std::string hostName;
        std::string address;
        std::uint16_t port = 0;
        PVNTxtRecord record;
        /// Advertised by this process.
        bool isOwn = false;
    };
    struct Handlers {
        std::function<void(const Resolution& resolution)> resolved;
        /// The instance left a place. `remaining` counts the places where it is still seen,
        /// resolved or not.
        std::function<void(const std::string& name, Place place, std::size_t remaining)> removed;
    };

    /// At most `maximumInstances` names are followed at once: a network cannot make this
    /// computer keep more.
    PVNServiceDiscovery(std::string serviceType, std::size_t maximumInstances, Handlers handlers);
    /// Stops.
    ~PVNServiceDiscovery();
    PVNServiceDiscovery(const PVNServiceDiscovery&) = delete;
    PVNServiceDiscovery& operator=(const PVNServiceDiscovery&) = delete;

    const std::string& serviceType() const;
    /// Browses only on the interfaces of these names; on every interface that can multicast
    /// when none are given. Call it before start().
    void setInterfaces(std::vector<std::string> interfaces);
    /// Runs what deliver() hands on with this function, which must run them one at a time and in
    /// order: the owner's own queue. Without one, they run on a thread of the discovery's. Call
    /// it before start().
    void setDeliveryQueue(std::function<void(std::function<void()>)> run);

    /// Starts browsing and returns at once. Fails when no responder can run here.
    Result<void> start();
    /// Returns once no handler and nothing that deliver() handed on runs any more, and none
    /// follows. It may be called from what deliver() handed on.
    void stop();

    /// Runs `call` after everything handed on before it, unless stop() comes first. From the
    /// handlers, so that the owner is told without the responder's lock held.
    void deliver(std::function<void()> call);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace portavo
