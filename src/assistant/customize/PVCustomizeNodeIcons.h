#pragma once

#include "platform/base/Icon.h"

#include <QIcon>

#include <optional>

namespace portavo {

/// The picture of a row of the selection tree: the desktop theme's icon for its kind, or the
/// style's. Main queue.
QIcon customizeNodeIcon(const std::optional<Icon>& icon);

} // namespace portavo
