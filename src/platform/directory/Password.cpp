/*
 * Hashes passwords with the system's crypt library and checks them by hashing again. Both
 * directions go through hashWithSetting: a new hash starts from a fresh setting, a check from the
 * stored hash.
 */
#include "platform/directory/Password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>

namespace portavo::directory {
namespace {

Result<std::string> hashWithSetting(std::string_view password, const std::string& setting) {
    // crypt would stop at the NUL, and so accept whatever follows it.
    if (password.contains('\0'))
        return fail(Error::posix(EINVAL, "hash a password"));
    auto scratch = std::make_unique<crypt_data>();
    const char* hash =
        crypt_rn(std::string(password).c_str(), setting.c_str(), scratch.get(), sizeof(crypt_data));
    if (!hash)
        return fail(Error::posix(errno, "hash a password"));
    // The pointer leads into scratch, so the text is copied into the result before scratch is
    // freed.
    return hash;
}

} // namespace

Result<std::string> hashPassword(std::string_view password) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
    // The null pointer lets the library draw the random bytes itself, and the count of 0 selects
    // its default cost.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting.data(), setting.size()))
        return fail(Error::posix(errno, "make a salt"));
    return hashWithSetting(password, setting.data());
}

bool passwordMatches(std::string_view password, std::string_view hash) {
    // A stored hash begins with its own method, cost and salt, so it serves as the setting, and
    // the right password yields the same text again.
    auto computed = hashWithSetting(password, std::string(hash));
    // The sizes must agree first, since CRYPTO_memcmp reads hash.size() bytes from both. Its time
    // does not depend on where they differ.
    return computed && computed->size() == hash.size() &&
           CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) == 0;
}

} // namespace portavo::directory
