/*
 * Turns a byte count into localized text: the marks are sorted out first, then a unit is chosen
 * and the amount rounded to that unit's decimals.
 */
#include "utils/PVSizeFormatter.h"

#include "platform/base/text/Localization.h"

#include <array>
#include <cmath>

namespace portavo {

namespace {

struct Unit {
    std::string_view key;
    int decimals;
};

constexpr std::array<Unit, 6> units{{{"SIZE_KB", 0},
                                     {"SIZE_MB", 1},
                                     {"SIZE_GB", 2},
                                     {"SIZE_TB", 2},
                                     {"SIZE_PB", 2},
                                     {"SIZE_EB", 2}}};

double rounded(double amount, int decimals) {
    const double scale = std::pow(10, decimals);
    return std::round(amount * scale) / scale;
}

} // namespace

std::string PVSizeFormatter::stringForObjectValue(std::optional<std::int64_t> bytes) const {
    // An empty optional does not equal the mark, so it gets past this test and reads as
    // CALCULATING. Here even the prefix is left out.
    if (bytes == nothingToShow)
        return {};
    if (!bytes || bytes == stillCalculating)
        return m_prefix + localized("CALCULATING");
    return m_prefix + byteCountText(*bytes);
}

std::string PVSizeFormatter::byteCountText(std::int64_t bytes) {
    if (bytes == 0)
        return localized("SIZE_ZERO");
    if (bytes > -1000 && bytes < 1000)
        return localized(std::abs(bytes) == 1 ? "SIZE_ONE_BYTE" : "SIZE_BYTES", bytes);

    // The unit is chosen after rounding, so that 999,999 bytes are not "1000 KB".
    double amount = static_cast<double>(bytes) / 1000;
    // 999,999 bytes start as 999.999, which rounds to 1000 without decimals, so the amount moves
    // on to SIZE_MB as 0.999999 and rounds to 1.0. The index cannot leave the table, because the
    // largest 64-bit count is about 9.22 in SIZE_EB.
    std::size_t unit = 0;
    for (; std::abs(rounded(amount, units[unit].decimals)) >= 1000; ++unit)
        amount /= 1000;
    return localized(units[unit].key, rounded(amount, units[unit].decimals));
}

// Recurses for the leading groups and pads the last one to three digits: 12005 splits into 12 and
// 5 and gives "12,005".
std::string PVSizeFormatter::decimalText(std::uint64_t number) {
    if (number < 1000)
        return std::to_string(number);
    return fmt::format("{},{:03}", decimalText(number / 1000), number % 1000);
}

} // namespace portavo
