#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Semaphore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace portavo {

class PVNIdentity;

/// The identities and the pairing that secure a session between two computers. Thread-safe.
class PVHaulwaySSL {
public:
    PVHaulwaySSL() = delete;

    static constexpr std::uint64_t rejectedPasscode = 0;

    /// This computer's identity, made on first use. It serves as client and as server: the
    /// server's key digest is what its record advertises.
    static Result<std::shared_ptr<const PVNIdentity>> identity();

    /// The code that both people compare, from the key digests of the server and the client:
    /// what the target shows before it connects. The server computes the same from the keys
    /// that the handshake really showed.
    static std::uint64_t passCodeFromServerKeyData(const std::string& serverKeyData,
                                                   const std::string& clientKeyData);

    /// Answers the pairing that waits for the user, with the code that the user confirmed. A
    /// code that differs from the one shown (rejectedPasscode among them) refuses the peer.
    static void userRespondedToPasscode(std::uint64_t passcode);
    /// Whether the identity and the trusted peers are to outlast this process, in the platform's
    /// state where root alone can read them. They are, until this says no: then what was
    /// written is removed, and they live in memory for the rest of the process.
    static void persistKeychainAndCertificates(bool persist);
    /// Forgets this computer's identity and the peers that it trusts, on the disk too.
    static void deleteKeychain();

    /// Whether the person has paired with the computer that holds this key.
    static bool isTrustedPeer(const std::string& keyDigest);
    static void trustPeer(const std::string& keyDigest);

    /// Blocks until the person answers (true only for `passcode`), or `cancelled` is set. One
    /// answer settles every pairing that waits at that moment, and no earlier answer counts:
    /// `waiting` is called once an answer would, to ask the person.
    static bool awaitUserResponse(std::uint64_t passcode, const Event& cancelled,
                                  const std::function<void()>& waiting);
};

} // namespace portavo
