#include "platform/security/PasswordAssistant.h"

#include "platform/base/Digest.h"

#include <string_view>

namespace portavo::passwordAssistant {
namespace {

constexpr std::string_view alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

} // namespace

std::string suggest(std::size_t length) {
    std::string password;
    password.reserve(length);
    // Bytes at or above the largest multiple of the alphabet's size are dropped, so that every
    // character is equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    while (password.size() < length) {
        for (const char byte : randomBytes(length * 2)) {
            const auto value = static_cast<unsigned char>(byte);
            if (value >= limit)
                continue;
            password.push_back(alphabet[value % alphabet.size()]);
            if (password.size() == length)
                break;
        }
    }
    return password;
}

} // namespace portavo::passwordAssistant
