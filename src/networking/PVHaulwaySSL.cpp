#include "networking/PVHaulwaySSL.h"

#include "networking/session/PVNIdentity.h"
#include "networking/session/PVNPairing.h"
#include "platform/base/Guarded.h"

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
    bool persist = false;
};

Guarded<Keychain>& keychain() {
    static auto& shared = *new Guarded<Keychain>;
    return shared;
}

} // namespace

Result<std::shared_ptr<const PVNIdentity>> PVHaulwaySSL::identity() {
    return keychain().with([](Keychain& chain) -> Result<std::shared_ptr<const PVNIdentity>> {
        if (!chain.identity)
            chain.identity = TRY(PVNIdentity::generate());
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
    keychain().with([&](Keychain& chain) { chain.persist = persist; });
}

void PVHaulwaySSL::deleteKeychain() {
    keychain().with([](Keychain& chain) {
        chain.identity.reset();
        chain.trustedPeers.clear();
    });
}

bool PVHaulwaySSL::isTrustedPeer(const std::string& keyDigest) {
    return keychain().with([&](Keychain& chain) { return chain.trustedPeers.contains(keyDigest); });
}

void PVHaulwaySSL::trustPeer(const std::string& keyDigest) {
    keychain().with([&](Keychain& chain) { chain.trustedPeers.insert(keyDigest); });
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
