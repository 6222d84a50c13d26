/*
 * Derives the short code that people compare from the two key digests, and makes and compares the
 * HMAC proofs for ends that share a secret instead.
 */
#include "networking/session/PVNPairing.h"

#include "platform/base/Format.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

namespace portavo::pairing {

std::uint64_t passcode(std::string_view serverKeyDigest, std::string_view clientKeyDigest) {
    // The order counts: both ends must put the server's digest first to get the same code.
    const std::string keys = fmt::format("{}|{}", serverKeyDigest, clientKeyDigest);
    static constexpr std::string_view salt = "portavo-pairing-1";
    std::array<unsigned char, 8> derived{};
    // scrypt with 16 MiB of memory: cheap once, costly by the million.
    if (!EVP_PBE_scrypt(keys.data(), keys.size(),
                        reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 1 << 14,
                        8, 1, 32 << 20, derived.data(), derived.size()))
        throw std::runtime_error("scrypt is unavailable");
    std::uint64_t number = 0;
    for (unsigned char byte : derived)
        number = number << 8 | byte;
    // The remainder runs from 0 to 999998, and adding 1 keeps 0 out: 999999 gives 1, 1000000 gives
    // 2.
    return number % 999999 + 1;
}

std::string passcodeText(std::uint64_t passcode) {
    return fmt::format("{:06}", passcode);
}

std::string secretProof(std::string_view secret, std::string_view binding, std::string_view role) {
    const std::string message = fmt::format("{}|{}", role, binding);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
         &length);
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

bool proofsMatch(std::string_view a, std::string_view b) {
    // Sizes are compared first, because CRYPTO_memcmp() reads a.size() bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace portavo::pairing
