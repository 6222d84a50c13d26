#include "platform/base/Uuid.h"

#include "platform/base/Digest.h"
#include "platform/base/text/Text.h"

#include <algorithm>
#include <cctype>

namespace portavo::uuid {
namespace {

std::string spell(std::string bytes, int version) {
    bytes.resize(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | version << 4);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    std::string text = text::uppercased(text::toHex(bytes));
    for (const std::size_t position : {8, 13, 18, 23})
        text.insert(position, 1, '-');
    return text;
}

} // namespace

std::string generate() {
    return spell(randomBytes(16), 4);
}

std::string derive(std::string_view seed) {
    return spell(sha256(seed), 8);
}

bool isValid(std::string_view text) {
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    return std::ranges::equal(text, shape, [](unsigned char letter, char wanted) {
        return wanted == '-' ? letter == '-' : std::isxdigit(letter) != 0;
    });
}

} // namespace portavo::uuid
