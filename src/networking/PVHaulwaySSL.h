#pragma once

#include <cstdint>

namespace portavo {

/// The identities and the pairing that secure a session between two computers. Thread-safe.
// TODO(network): there are no identities and no pairing yet.
class PVHaulwaySSL {
public:
    PVHaulwaySSL() = delete;

    static constexpr std::uint64_t rejectedPasscode = 0;

    /// Answers the pairing that waits for the user, with the code that the user confirmed.
    static void userRespondedToPasscode(std::uint64_t /*passcode*/) {}
    /// Whether the identities and the trusted peers are to outlast this process.
    static void persistKeychainAndCertificates(bool /*persist*/) {}
    /// Forgets this computer's identities and the peers that it trusts.
    static void deleteKeychain() {}
};

} // namespace portavo
