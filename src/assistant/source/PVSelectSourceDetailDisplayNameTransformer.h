#pragma once

#include "assistant/source/PVSourceRowObject.h"
#include "platform/base/queues/Clock.h"

#include <QDateTime>

#include <optional>
#include <string>

namespace portavo {

/// A text of a row, drawn in the disabled colour when greyed.
struct PVGreyableText {
    std::string text;
    bool greyed = false;
    bool operator==(const PVGreyableText&) const = default;
};

/// The name column of a detail table's row.
class PVSelectSourceDetailDisplayNameTransformer {
public:
    static std::optional<PVGreyableText>
    transformedValue(const std::optional<PVSourceRowObject>& row);
    /// "Today" or "Yesterday" alone, else the full date; days are calendar days of the local time
    /// zone, however long they were.
    static std::string datedLabel(Date backupDate, const QDateTime& now);
};

} // namespace portavo
