#pragma once

#include "platform/base/Icon.h"

namespace portavo {

enum class LayoutDirection { LeftToRight, RightToLeft };

/// The icon of a device type, `size` points along each edge. None for no type.
std::optional<Icon> imageForModelUTI(const std::optional<std::string>& modelUTI, unsigned size);

/// Mirrored for a right-to-left layout.
Icon pv_copyImageInLocalizedOrientation(Icon icon, LayoutDirection direction);

} // namespace portavo
