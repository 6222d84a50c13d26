/*
 * Picks the icon for one row: none for an absent row, a fixed folder icon for a dated backup,
 * otherwise the system's own icon.
 */
#include "assistant/source/PVSelectSourceDetailImageTransformer.h"

#include "service/client/PVSystem_Client.h"

namespace portavo {

std::optional<Icon> PVSelectSourceDetailImageTransformer::transformedValue(
    const std::optional<PVSourceRowObject>& row) {
    if (!row)
        return std::nullopt;
    if (datedBackupOf(*row))
        return Icon{"com.quinvo.library-folder"};
    const auto system = systemOf(*row);
    return system ? system->displayIcon() : std::nullopt;
}

} // namespace portavo
