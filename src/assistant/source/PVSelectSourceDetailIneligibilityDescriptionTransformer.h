#pragma once

#include "assistant/source/PVSourceRowObject.h"

#include <optional>
#include <string>

namespace portavo {

/// Why a backup cannot be used: the string-table key of the reason, for backups only.
class PVSelectSourceDetailIneligibilityDescriptionTransformer {
public:
    static std::optional<std::string> transformedValue(const std::optional<PVSourceRowObject>& row);
};

} // namespace portavo
