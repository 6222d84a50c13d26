/*
 * Maps a conflict flag to the warning icon, and its absence to a null QIcon.
 */
#include "assistant/customize/PVNameInConflictImageTransformer.h"

#include "assistant/PVAssistantIcons.h"

namespace portavo {

QIcon PVNameInConflictImageTransformer::transformedValue(bool inConflict) const {
    return inConflict ? assistantIcon("invalid-data") : QIcon();
}

} // namespace portavo
