#pragma once

#include "assistant/source/PVSourceRowObject.h"
#include "platform/base/Icon.h"

#include <optional>

namespace portavo {

/// The icon of a detail table's row: a dated backup shows a library folder.
class PVSelectSourceDetailImageTransformer {
public:
    static std::optional<Icon> transformedValue(const std::optional<PVSourceRowObject>& row);
};

} // namespace portavo
