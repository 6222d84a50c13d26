/*
 * Turns the services that the discovery resolves and removes into one announced session per
 * service name. State checks each record and updates its table of peers on the responder's thread,
 * then passes the calls to sessions and callbacks through deliver(). The first accepted record of
 * a name fixes its key; later ones can only change its endpoints or its record. The discovery must
 * be stopped before the table is cleared.
 */
#include "networking/PVNNetworkMigrationBrowser.h"

#include "networking/PVHaulwaySSL.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNServiceDiscovery.h"
#include "networking/session/PVNIdentity.h"
#include "platform/base/Guarded.h"

#include <map>
#include <set>

namespace portavo {

namespace {

// Allocated once and never freed, so it can still be used while static objects are destroyed at
// exit.
Guarded<std::set<std::string, std::less<>>>& localInstanceNames() {
    static auto& names = *new Guarded<std::set<std::string, std::less<>>>;
    return names;
}

constexpr std::size_t maximumPeers = 256;

// Upper-case digits are refused, so a digest has one spelling and keys can be compared as strings.
bool isKeyDigest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

struct PVNNetworkMigrationBrowser::State {
    using Place = PVNServiceDiscovery::Place;

    SystemAppeared appeared;
    SystemDisappeared disappeared;
    bool allowLocal = false;
    std::string clientKey;

    // What the responder's thread keeps, under its lock.
    struct Peer {
        // One entry for each place the peer is seen at; the peer counts as gone when the last is
        // erased.
        std::map<Place, PVNNetworkSession::Endpoint> endpoints;
        std::string key;
        std::shared_ptr<PVNNetworkSession> session;
    };
    std::map<std::string, Peer> peers;

    // The handlers use this object unguarded. Being declared last, the discovery is destroyed
    // first, before the peers and callbacks that they touch.
    PVNServiceDiscovery discovery{
        PVNMigrationServiceType,
        maximumPeers,
        {.resolved = [this](const PVNServiceDiscovery::Resolution& found) { resolved(found); },
         .removed = [this](const std::string& name, Place place,
                           std::size_t) { removed(name, place); }}};

    void removed(const std::string& name, Place place) {
        // A name whose records were all refused has no entry, so it is not reported as gone
        // either.
        const auto found = peers.find(name);
        if (found == peers.end())
            return;
        Peer& peer = found->second;
        peer.endpoints.erase(place);
        // Done even when the last endpoint has left, so the session does not keep an address that
        // is no longer advertised.
        updateEndpoints(name, peer);
        if (!peer.endpoints.empty())
            return;
        // Gone from every interface: told once, as it was announced once.
        auto session = peer.session;
        // The reference to the peer is invalid from here on, which is why the session was copied
        // out first.
        peers.erase(found);
        discovery.deliver([this, name, session] {
            session->peerDisappeared(name);
            if (disappeared)
                disappeared(PVNMigrationServiceType, name);
        });
    }

    void updateEndpoints(const std::string& name, Peer& peer) {
        std::vector<PVNNetworkSession::Endpoint> endpoints;
        endpoints.reserve(peer.endpoints.size());
        for (const auto& [place, endpoint] : peer.endpoints)
            endpoints.push_back(endpoint);
        // The record in the session stays the one it was announced with.
        auto record = peer.session->resolvedTxtRecord();
        peer.session->setResolvedPeer(name, peer.key, record, std::move(endpoints));
    }

    void resolved(const PVNServiceDiscovery::Resolution& found) {
        const std::string& name = found.name;
        if (!allowLocal && (found.isOwn || isLocalInstanceName(name)))
            return;
        PVNTxtRecord record = found.record;
        // The code is this computer's to compute, never the peer's to say.
        record.erase("pass");
        const auto key = record.find(PVNETINFO_KEY);
        const auto uuid = record.find(PVNETINFO_UUID);
        if (key == record.end() || !isKeyDigest(key->second)) {
            PVNNetworkLog::info("Ignored {}: it advertises no key", name);
            return;
        }
        // A record without an identifier is accepted; only one that contradicts the key is not.
        if (uuid != record.end() && uuid->second != PVNServerUUIDForKey(key->second)) {
            PVNNetworkLog::warning("Ignored {}: its identifier is not the one of its key", name);
            return;
        }
        // Creates the entry for a new name, so it must come after the checks: a refused record
        // leaves nothing behind.
        Peer& peer = peers[name];
        // The first key stays bound to the name until removed() erases the entry, so a host with
        // another key cannot add its address to this session.
        if (peer.session && peer.key != key->second) {
            // Found again, on another interface or by a new record, with a key of its own.
            PVNNetworkLog::warning("Ignored {}: it shows another key than when it was found", name);
            return;
        }
        const PVNNetworkSession::Endpoint endpoint{
            .address = found.address, .port = found.port, .interface = found.interface};
        // A new record from the same place replaces the endpoint, so a changed port does not leave
        // the old one beside it.
        peer.endpoints[found.place] = endpoint;
        if (peer.session) {
            updateEndpoints(name, peer);
            // A record equal to the session's causes no call, while the endpoints have been
            // refreshed either way.
            if (peer.session->resolvedTxtRecord() != record)
                discovery.deliver([session = peer.session, name, record] {
                    session->peerUpdatedTxtRecord(name, record);
                });
            return;
        }
        peer.key = key->second;
        peer.session = PVNNetworkSession::create();
        // The session gets its address and key before it is handed out, so the callback can
        // connect it at once.
        peer.session->setResolvedPeer(name, peer.key, record, {endpoint});
        // Captures copies of the peer's values, because the entry may be erased before the
        // callback runs.
        discovery.deliver([this, session = peer.session, record, name, serverKey = peer.key] {
            if (appeared)
                appeared(session, record, PVNMigrationServiceType, name, clientKey, serverKey);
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
    m_state->discovery.setInterfaces(std::move(interfaces));
}

Result<void> PVNNetworkMigrationBrowser::start() {
    // A start while browsing begins afresh: known peers are forgotten without notice, and those
    // found again are announced with new sessions.
    stop();
    auto identity = TRY(PVHaulwaySSL::identity());
    m_state->clientKey = identity->keyDigest();
    return m_state->discovery.start();
}

void PVNNetworkMigrationBrowser::stop() {
    // Must come before the table is cleared, as peers has no lock of its own here and the
    // responder's thread may be changing it.
    m_state->discovery.stop();
    // No handler runs now, and none follows until the next start.
    m_state->peers.clear();
}

// Names are only ever added: one stays for the life of the process, even after its server has
// stopped.
void PVNNetworkMigrationBrowser::addLocalInstanceName(const std::string& name) {
    localInstanceNames().with([&](auto& names) { names.insert(name); });
}

bool PVNNetworkMigrationBrowser::isLocalInstanceName(const std::string& name) {
    return localInstanceNames().with([&](auto& names) { return names.contains(name); });
}

} // namespace portavo
