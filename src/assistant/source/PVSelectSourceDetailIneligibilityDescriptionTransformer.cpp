/*
 * Looks up why a row's backup is ineligible; an absent row, or a system that is not BackloreBased,
 * gives none, since the cast yields null.
 */
#include "assistant/source/PVSelectSourceDetailIneligibilityDescriptionTransformer.h"

#include "service/client/systems/PVSystem_Client_BackloreBased.h"

namespace portavo {

std::optional<std::string>
PVSelectSourceDetailIneligibilityDescriptionTransformer::transformedValue(
    const std::optional<PVSourceRowObject>& row) {
    if (!row)
        return std::nullopt;
    const auto backup = std::dynamic_pointer_cast<PVSystem_Client_BackloreBased>(systemOf(*row));
    return backup ? backup->ineligibleReasonKey() : std::nullopt;
}

} // namespace portavo
