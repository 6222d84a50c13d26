#pragma once

#include "assistant/customize/PVStyledText.h"
#include "assistant/customize/PVValueTransformer.h"
#include "utils/PVSizeFormatter.h"

#include <cstdint>
#include <optional>

namespace portavo {

/// A size as styled text: the size formatter's string in the summary font, a shortfall in red.
/// Any thread.
class PVSizeTransformer : public PVValueTransformer {
public:
    /// Which prefix goes before the size.
    enum class PrefixID : std::int64_t {
        RemainingSpace = 1,
        RemainingSpaceSoFar = 2,
        SelectedItems = 3,
        None = 4,
    };

    explicit PVSizeTransformer(PrefixID prefix, std::string_view localeIdentifier = {});

    /// No value reads as still calculating.
    PVStyledText transformedValue(std::optional<std::int64_t> value) const;
    const PVSizeFormatter& sizeFormatter() const { return m_sizeFormatter; }
    /// None leaves the alignment alone.
    std::optional<Qt::Alignment> textAlignment() const { return m_textAlignment; }

private:
    PVSizeFormatter m_sizeFormatter;
    std::optional<Qt::Alignment> m_textAlignment;
};

} // namespace portavo
