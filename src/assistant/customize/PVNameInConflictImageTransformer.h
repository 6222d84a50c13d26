#pragma once

#include "assistant/customize/PVValueTransformer.h"

#include <QIcon>

namespace portavo {

/// The mark beside a user whose name clashes with an account of this computer. Main queue.
class PVNameInConflictImageTransformer : public PVValueTransformer {
public:
    /// Null for no conflict.
    QIcon transformedValue(bool inConflict) const;
};

} // namespace portavo
