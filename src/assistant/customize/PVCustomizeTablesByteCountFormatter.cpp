/*
 * Turns an optional byte count into the localized size text of a row, or into an empty string when
 * it is unknown or too small.
 */
#include "assistant/customize/PVCustomizeTablesByteCountFormatter.h"

#include "platform/base/text/Localization.h"
#include "utils/PVSizeFormatter.h"

#include <cstdint>
#include <limits>

namespace portavo {

std::string PVCustomizeTablesByteCountFormatter::stringForObjectValue(
    std::optional<std::uint64_t> bytes) const {
    if (!bytes || *bytes < smallestShown)
        return {};
    // Capped before the cast, since a count above the signed maximum would turn negative.
    const auto shown = static_cast<std::int64_t>(
        std::min<std::uint64_t>(*bytes, std::numeric_limits<std::int64_t>::max()));
    return localized("CUSTOMIZE_TABLE_SIZE", PVSizeFormatter::byteCountText(shown));
}

} // namespace portavo
