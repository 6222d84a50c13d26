#pragma once

#include "assistant/source/PVSelectSourceDetailDisplayNameTransformer.h"

namespace portavo {

/// The state column of a detail table's row, in words: for a dated backup, the time it was made.
class PVSelectSourceDetailDisplayStateTransformer {
public:
    static std::optional<PVGreyableText>
    transformedValue(const std::optional<PVSourceRowObject>& row);
    static std::string timeLabel(Date backupDate);
};

} // namespace portavo
