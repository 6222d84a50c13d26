#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The numbers and proofs by which two computers that have never met agree that they see each
/// other. docs/network.md says why they are made this way. Thread-safe.
namespace portavo::pairing {

/// The code that both people compare: 1 to 999999, the same on both ends for the same two keys.
/// It is slow on purpose (some tens of milliseconds), because a relay that shows each end a key
/// of its own must find keys whose codes agree.
std::uint64_t passcode(std::string_view serverKeyDigest, std::string_view clientKeyDigest);

/// The code as people read it, six digits with leading zeros. Never logged.
std::string passcodeText(std::uint64_t passcode);

/// What an end sends to prove that it knows the secret both were handed. `binding` comes from
/// the TLS connection, so a proof is worth nothing on any other connection; `role` keeps the
/// two ends' proofs apart.
std::string secretProof(std::string_view secret, std::string_view binding, std::string_view role);

/// Compares in constant time.
bool proofsMatch(std::string_view a, std::string_view b);

} // namespace portavo::pairing
