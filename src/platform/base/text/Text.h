#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Operations on strings. A string is bytes and need not be UTF-8.
namespace portavo::text {

/// Empty pieces are kept, so there is always at least one.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view what, std::string_view with);
std::string trimmed(std::string_view text, std::string_view characters = " \t\r\n");

/// Unicode-aware where the text is UTF-8; other text has only its ASCII letters changed.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
bool equalsIgnoringCase(std::string_view left, std::string_view right);

bool isUtf8(std::string_view text);
/// Little-endian UTF-16 with a byte-order mark, as the platform's 16-bit Unicode files are.
/// Bytes that are not UTF-8 become U+FFFD.
std::string toUtf16WithByteOrderMark(std::string_view text);

/// UTF-8 text written in Latin script: "Юрий" is "Jurij". Other text stays as it is.
std::string latinTransliterated(std::string_view text);
/// UTF-8 text without its accents and other marks: "José" is "Jose". Other text stays as it is.
std::string withoutDiacritics(std::string_view text);

/// The whole text as a decimal number.
std::optional<std::int64_t> toInteger(std::string_view text);
/// The number that the text starts with, or none: "12abc" is 12. A number too large for 64 bits
/// is the largest that fits, or the smallest for a negative one.
std::optional<std::int64_t> leadingNumber(std::string_view text);
/// leadingNumber(), or 0 where the text starts with none.
std::int64_t leadingInteger(std::string_view text);

/// Orders runs of digits by their value, so that "10.9" comes before "10.10".
std::strong_ordering compareNumerically(std::string_view left, std::string_view right);

std::string toHex(std::string_view bytes);
std::string toBase64(std::string_view bytes);
/// White space is skipped.
std::optional<std::string> fromBase64(std::string_view text);

/// Puts the arguments in place of "{}" (in turn) and "{0}", "{1}"... Unlike fmt it takes any
/// pattern, as one that comes from a string table must: a place without an argument stays empty.
std::string substitute(std::string_view pattern, const std::vector<std::string>& arguments);

} // namespace portavo::text
