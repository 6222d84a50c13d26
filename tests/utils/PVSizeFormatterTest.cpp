/*
 * Checks the formatter's text, prefix included, against a table of byte counts, and the digit
 * grouping of decimalText().
 */
#include "utils/PVSizeFormatter.h"
#include "support/Testing.h"

namespace portavo {
namespace {

TEST(PVSizeFormatter, WritesSizesShortfallsAndTheTwoSpecialValues) {
    // Units are powers of 1000: 1'500 rounds to 2 KB, and 999'999 moves up to 1 MB. INT64_MIN has
    // no positive counterpart in 64 bits. For nothingToShow even the prefix is left out.
    const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
        {0, "Free: Zero KB"},
        {1, "Free: 1 byte"},
        {999, "Free: 999 bytes"},
        {1'500, "Free: 2 KB"},
        {999'999, "Free: 1 MB"},
        {12'340'000, "Free: 12.3 MB"},
        {-1'250'000'000, "Free: -1.25 GB"},
        {INT64_MIN, "Free: -9.22 EB"},
        {PVSizeFormatter::stillCalculating, "Free: Calculating…"},
        {std::nullopt, "Free: Calculating…"},
        {PVSizeFormatter::nothingToShow, ""},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(PVSizeFormatter("Free: ").stringForObjectValue(bytes), text);
    EXPECT_EQ(PVSizeFormatter::decimalText(12'005'000), "12,005,000");
}

} // namespace
} // namespace portavo
