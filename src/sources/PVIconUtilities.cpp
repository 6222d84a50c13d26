#include "sources/PVIconUtilities.h"

namespace portavo {

std::optional<Icon> imageForModelUTI(const std::optional<std::string>& modelUTI, unsigned size) {
    return modelUTI ? std::optional(Icon{*modelUTI, size}) : std::nullopt;
}

Icon pv_copyImageInLocalizedOrientation(Icon icon, LayoutDirection direction) {
    if (direction == LayoutDirection::RightToLeft)
        icon.isMirrored = !icon.isMirrored;
    return icon;
}

} // namespace portavo
