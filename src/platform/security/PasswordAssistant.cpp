#include "platform/security/PasswordAssistant.h"

#include "platform/base/Digest.h"

#include <algorithm>
#include <string_view>

namespace portavo::passwordAssistant {
namespace {

// No 0, O, 1, l or I: the password is read off the screen and typed again.
constexpr std::string_view capitals = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view smalls = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view digits = "23456789";

/// A uniform index below `bound`, by rejection so that no character is likelier than another.
std::size_t randomBelow(std::size_t bound) {
    const unsigned limit = 256 - 256 % static_cast<unsigned>(bound);
    for (;;) {
        const auto byte = static_cast<unsigned char>(randomBytes(1).front());
        if (byte < limit)
            return byte % bound;
    }
}

std::string suggestion(std::size_t length) {
    const std::string all = std::string(capitals) + std::string(smalls) + std::string(digits);
    for (;;) {
        std::string password;
        for (std::size_t at = 0; at < length; ++at)
            password += all[randomBelow(all.size())];
        const auto has = [&](std::string_view set) {
            return std::ranges::any_of(password, [&](char c) { return set.contains(c); });
        };
        if (has(capitals) && has(smalls) && has(digits))
            return password;
    }
}

} // namespace

std::vector<std::string> suggestions(std::size_t length, std::size_t count) {
    std::vector<std::string> all;
    all.reserve(count);
    for (std::size_t made = 0; made < count; ++made)
        all.push_back(suggestion(std::max<std::size_t>(length, 3)));
    return all;
}

} // namespace portavo::passwordAssistant
