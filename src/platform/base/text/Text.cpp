/*
 * Text helpers that work on bytes where they can and go through ICU where letters beyond ASCII
 * matter. Case changes and transforms ask needsUnicode() first, and bytes that are not valid UTF-8
 * never reach ICU from there. The parsers, encoders and substitute() work on plain bytes and share
 * the digit and Base64 tables.
 */
#include "platform/base/text/Text.h"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

namespace portavo::text {
namespace {

constexpr std::string_view digits = "0123456789";
constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// True only for valid UTF-8 with a byte beyond ASCII. The byte is read as unsigned because a plain
// char may be negative there and never reach 0x80.
bool needsUnicode(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char byte) { return byte >= 0x80; }) &&
           isUtf8(text);
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(text);
}

std::string fromUnicode(const icu::UnicodeString& text) {
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

/// Runs one of ICU's transforms; text that is not UTF-8 is left alone.
std::string transformed(std::string_view text, const char* rules) {
    if (!needsUnicode(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> transform(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(rules), UTRANS_FORWARD, status));
    // Rules that ICU cannot load leave the text as it was.
    if (U_FAILURE(status) || !transform)
        return std::string(text);
    icu::UnicodeString unicode = toUnicode(text);
    transform->transliterate(unicode);
    return fromUnicode(unicode);
}

std::string shiftLetters(std::string_view text, char from, char to) {
    std::string shifted(text);
    for (char& letter : shifted) {
        // Touches 26 letters and no other byte, so invalid UTF-8 passes through otherwise
        // unchanged.
        if (letter >= from && letter < from + 26)
            letter = static_cast<char>(letter - from + to);
    }
    return shifted;
}

/// Takes the digits off the front and answers them without leading zeros.
std::string_view takeNumber(std::string_view& text) {
    std::string_view number = text.substr(0, text.find_first_not_of(digits));
    text.remove_prefix(number.size());
    // "007" gives "7", and "000" gives an empty number, for which min() turns npos into the full
    // length.
    number.remove_prefix(std::min(number.find_first_not_of('0'), number.size()));
    return number;
}

} // namespace

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // "a,,b" split at "," gives "a", "" and "b". An empty separator would match for ever without
    // moving on, so it gives the whole text as one piece; an empty text gives one empty piece.
    for (std::size_t end; !separator.empty() && (end = text.find(separator)) != text.npos;) {
        pieces.emplace_back(text.substr(0, end));
        text.remove_prefix(end + separator.size());
    }
    pieces.emplace_back(text);
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string joined;
    for (const std::string& piece : pieces) {
        // Compares addresses, not contents, so that a later piece equal to the first still gets
        // its separator.
        if (&piece != &pieces.front())
            joined += separator;
        joined += piece;
    }
    return joined;
}

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
    // Text that was put in is not searched again, and an empty `what` changes nothing.
    return join(split(text, what), with);
}

std::string trimmed(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == text.npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(characters) - first + 1));
}

std::string lowercased(std::string_view text) {
    // The root locale keeps the result independent of the user's language, such as Turkish with
    // its own rules for i.
    return needsUnicode(text) ? fromUnicode(toUnicode(text).toLower(icu::Locale::getRoot()))
                              : shiftLetters(text, 'A', 'a');
}

std::string uppercased(std::string_view text) {
    return needsUnicode(text) ? fromUnicode(toUnicode(text).toUpper(icu::Locale::getRoot()))
                              : shiftLetters(text, 'a', 'A');
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
    return lowercased(left) == lowercased(right);
}

bool isUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t position = 0; position < text.size();) {
        // U8_NEXT moves the position past one character and sets a negative value for a malformed
        // sequence.
        UChar32 character = 0;
        // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): ICU's macro steps on in its own tests.
        U8_NEXT(bytes, position, text.size(), character);
        if (character < 0)
            return false;
    }
    return true;
}

std::string toUtf16WithByteOrderMark(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    // The mark announces little-endian order, so the low byte of each unit comes first: "A"
    // becomes FF FE 41 00. A character beyond 16 bits takes two units.
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * static_cast<std::size_t>(unicode.length()));
    for (std::int32_t index = 0; index < unicode.length(); ++index) {
        const char16_t unit = unicode.charAt(index);
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::optional<std::int64_t> toInteger(std::string_view text) {
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    // The number must fill the whole text: "12a", " 5", "+5" and an empty text give nothing, while
    // "-5" is accepted.
    if (error != std::errc() || end != text.end())
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> leadingNumber(std::string_view text) {
    // from_chars() accepts neither leading blanks nor a plus sign. What follows the digits is
    // ignored, so "+12px" gives 12.
    const std::string start = trimmed(text, " \t\r\n+");
    std::int64_t number = 0;
    switch (std::from_chars(start.data(), start.data() + start.size(), number).ec) {
    case std::errc::invalid_argument:
        return std::nullopt;
    case std::errc::result_out_of_range:
        // A number too large for the type is clamped to the nearest limit.
        return start.starts_with('-') ? INT64_MIN : INT64_MAX;
    default:
        return number;
    }
}

std::int64_t leadingInteger(std::string_view text) {
    return leadingNumber(text).value_or(0);
}

// Orders runs of digits by value, so "file9" comes before "file10". Equal beginnings are taken off
// both sides until something differs or one side ends.
std::strong_ordering compareNumerically(std::string_view left, std::string_view right) {
    while (!left.empty() && !right.empty()) {
        if (digits.contains(left.front()) && digits.contains(right.front())) {
            const std::string_view first = takeNumber(left);
            const std::string_view second = takeNumber(right);
            // Without leading zeros the longer number is the larger, and numbers of equal length
            // compare digit by digit. No conversion takes place, so a number of any length works.
            if (first != second)
                return std::pair(first.size(), first) <=> std::pair(second.size(), second);
        } else if (left.front() != right.front()) {
            break;
        } else {
            left.remove_prefix(1);
            right.remove_prefix(1);
        }
    }
    // Reached at the first difference outside numbers or at the end of a side, where the shorter
    // text comes first.
    return left <=> right;
}

std::string toHex(std::string_view bytes) {
    constexpr std::string_view alphabet = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes)
        hex.append({alphabet[byte >> 4], alphabet[byte & 0xF]});
    return hex;
}

std::string toBase64(std::string_view bytes) {
    std::string text;
    // The low `held` bits are still to be written. Older bits stay above them and are masked off
    // or shifted out.
    unsigned bits = 0;
    int held = 0;
    for (const unsigned char byte : bytes) {
        bits = bits << 8 | byte;
        for (held += 8; held >= 6; held -= 6)
            text += base64Alphabet[bits >> (held - 6) & 0x3F];
    }
    // Fills the last letter up with zero bits. The byte 0x4D gives 19, or T, and leaves the bits
    // 01, which become 010000, or Q: "TQ==".
    if (held > 0)
        text += base64Alphabet[bits << (6 - held) & 0x3F];
    // The unsigned negation gives the distance to the next multiple of four: 2 for a size of 2, 0
    // for a size of 4.
    text.append(-text.size() % 4, '=');
    return text;
}

std::optional<std::string> fromBase64(std::string_view text) {
    std::string bytes;
    unsigned bits = 0;
    int held = 0;
    // Padding is optional, as it is cut off here. An equals sign further in is refused like any
    // other foreign letter.
    for (const char letter : trimmed(text, "= \t\r\n")) {
        if (std::string_view(" \t\r\n").contains(letter))
            continue;
        const std::size_t value = base64Alphabet.find(letter);
        if (value == std::string_view::npos)
            return std::nullopt;
        bits = bits << 6 | static_cast<unsigned>(value);
        // Each letter adds six bits, and a byte leaves once eight are held. Fewer than eight left
        // at the end are dropped: "TQ" holds twelve bits and gives one byte.
        if (held += 6; held >= 8) {
            held -= 8;
            bytes += static_cast<char>(bits >> held);
        }
    }
    return bytes;
}

// "{}" takes the next argument and "{1}" the one with that index, counted from 0, without moving
// "{}" on: "{1} of {}" with "a" and "b" gives "b of a". Arguments go straight to the result, so
// braces in them are not replaced.
std::string substitute(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string text;
    std::size_t nextArgument = 0;
    for (std::size_t open; (open = pattern.find('{')) != pattern.npos;) {
        text += pattern.substr(0, open);
        pattern.remove_prefix(open + 1);
        const std::size_t close = pattern.find_first_not_of(digits);
        // A brace that opens no placeholder stays as text, and the search goes on right behind it.
        if (close == pattern.npos || pattern[close] != '}') {
            text += '{';
            continue;
        }
        const auto index =
            close == 0 ? nextArgument++ : static_cast<std::size_t>(leadingInteger(pattern));
        // A placeholder without an argument vanishes.
        if (index < arguments.size())
            text += arguments[index];
        pattern.remove_prefix(close + 1);
    }
    return text.append(pattern);
}

std::string latinTransliterated(std::string_view text) {
    return transformed(text, "Any-Latin");
}

std::string withoutDiacritics(std::string_view text) {
    // Splits letters from their marks, removes the marks and recombines what is left, so "é"
    // becomes "e".
    return transformed(text, "NFD; [:Nonspacing Mark:] Remove; NFC");
}

} // namespace portavo::text
