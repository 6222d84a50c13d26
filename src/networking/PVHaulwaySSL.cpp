#include "networking/PVHaulwaySSL.h"

#include "networking/PVNNetworkLog.h"
#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNPairing.h"
#include "platform/base/Guarded.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/system/root/SystemRoot.h"

#include <optional>
#include <set>
#include <vector>

namespace portavo {

namespace {

struct PendingAnswer {
    std::uint64_t passcode;
    std::shared_ptr<Guarded<std::optional<bool>>> answer;
    Event answered;
};

struct Keychain {
    std::shared_ptr<const PVNIdentity> identity;
    std::set<std::string, std::less<>> trustedPeers;
    std::vector<PendingAnswer> pending;
    bool persist = true;
    bool loaded = false;
};

// The keychain lies in the platform's state, where only root can read it: the key in its DER
// form and the digests of the trusted peers.
Path keychainFolder() {
    return platformStatePath("keychain/");
}
Path keyFile() {
    return keychainFolder() / "identity.der";
}
Path trustedPeersFile() {
    return keychainFolder() / "trusted-peers.plist";
}

// Under the keychain's lock. Whatever is missing or unreadable is made anew.
void load(Keychain& chain) {
    if (chain.loaded)
        return;
    chain.loaded = true;
    if (!chain.persist)
        return;
    if (auto der = files::read(keyFile(), 64 << 10)) {
        if (auto identity = PVNIdentity::fromPrivateKey(*der))
            chain.identity = *identity;
        else
            PVNNetworkLog::warning("The stored identity is unreadable; a new one is made");
    }
    if (auto peers = plist::read(trustedPeersFile()))
        for (const Value& peer : peers->array())
            if (auto digest = peer.asString())
                chain.trustedPeers.insert(*digest);
}

// Under the keychain's lock. A failure leaves the keychain in memory only, which costs a new
// prompt after a restart and nothing else.
void save(const Keychain& chain) {
    if (!chain.persist)
        return;
    auto saved = [&]() -> Result<void> {
        TRY(files::createFolders(keychainFolder(), 0700));
        if (chain.identity)
            TRY(files::write(keyFile(), chain.identity->privateKey(), 0600));
        Array peers;
        for (const auto& digest : chain.trustedPeers)
            peers.push_back(Value(digest));
        return plist::write(trustedPeersFile(), Value(std::move(peers)), 0600);
    }();
    if (!saved)
        PVNNetworkLog::info("The keychain stays in memory: {}", saved.error().description());
}

void forget() {
    (void)files::removeIfPresent(keyFile());
    (void)files::removeIfPresent(trustedPeersFile());
}

Guarded<Keychain>& keychain() {
    static auto& shared = *new Guarded<Keychain>;
    return shared;
}

} // namespace

Result<std::shared_ptr<const PVNIdentity>> PVHaulwaySSL::identity() {
    return keychain().with([](Keychain& chain) -> Result<std::shared_ptr<const PVNIdentity>> {
        load(chain);
        if (!chain.identity) {
            chain.identity = TRY(PVNIdentity::generate());
            save(chain);
        }
        return chain.identity;
    });
}

std::uint64_t PVHaulwaySSL::passCodeFromServerKeyData(const std::string& serverKeyData,
                                                      const std::string& clientKeyData) {
    return pairing::passcode(serverKeyData, clientKeyData);
}

void PVHaulwaySSL::userRespondedToPasscode(std::uint64_t passcode) {
    auto pending =
        keychain().with([](Keychain& chain) { return std::exchange(chain.pending, {}); });
    for (auto& waiter : pending) {
        waiter.answer->set(passcode != rejectedPasscode && passcode == waiter.passcode);
        waiter.answered.set();
    }
}

void PVHaulwaySSL::persistKeychainAndCertificates(bool persist) {
    keychain().with([&](Keychain& chain) {
        load(chain);
        chain.persist = persist;
        if (persist)
            save(chain);
        else
            forget();
    });
}

void PVHaulwaySSL::deleteKeychain() {
    keychain().with([](Keychain& chain) {
        chain.loaded = true;
        chain.identity.reset();
        chain.trustedPeers.clear();
        forget();
    });
}

bool PVHaulwaySSL::isTrustedPeer(const std::string& keyDigest) {
    return keychain().with([&](Keychain& chain) {
        load(chain);
        return chain.trustedPeers.contains(keyDigest);
    });
}

void PVHaulwaySSL::trustPeer(const std::string& keyDigest) {
    keychain().with([&](Keychain& chain) {
        load(chain);
        if (chain.trustedPeers.insert(keyDigest).second)
            save(chain);
    });
}

bool PVHaulwaySSL::awaitUserResponse(std::uint64_t passcode, const Event& cancelled,
                                     const std::function<void()>& waiting) {
    PendingAnswer waiter{.passcode = passcode,
                         .answer = std::make_shared<Guarded<std::optional<bool>>>(),
                         .answered = Event()};
    keychain().with([&](Keychain& chain) { chain.pending.push_back(waiter); });
    waiting();
    // The person may take as long as they like; only the peer's hang-up or a stop ends it.
    while (!waiter.answered.waitFor(0.25s)) {
        if (cancelled.isSet()) {
            keychain().with([&](Keychain& chain) {
                std::erase_if(chain.pending, [&](const PendingAnswer& other) {
                    return other.answer == waiter.answer;
                });
            });
            return false;
        }
    }
    return waiter.answer->get().value_or(false);
}

} // namespace portavo
