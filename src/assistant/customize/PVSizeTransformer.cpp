/*
 * Formats a size with the formatter that the constructor sets up from a prefix and a locale, then
 * wraps the string in a styled text with font, alignment and, for some values, a red range. The
 * prefix also decides the alignment.
 */
#include "assistant/customize/PVSizeTransformer.h"

#include "assistant/PVAssistantText.h"
#include "platform/base/text/Localization.h"

namespace portavo {
namespace {

std::string prefixFor(PVSizeTransformer::PrefixID prefix) {
    using enum PVSizeTransformer::PrefixID;
    switch (prefix) {
    case RemainingSpace:
        return localized("REM_SPACE");
    case RemainingSpaceSoFar:
        return localized("REM_SPACE_SO_FAR");
    case SelectedItems:
        return localized("SEL_ITEMS");
    case None:
        break;
    }
    return {};
}

} // namespace

PVSizeTransformer::PVSizeTransformer(PrefixID prefix, std::string_view localeIdentifier)
    : m_sizeFormatter(prefixFor(prefix), localeIdentifier) {
    if (prefix == PrefixID::SelectedItems)
        m_textAlignment = Qt::AlignRight;
}

PVStyledText PVSizeTransformer::transformedValue(std::optional<std::int64_t> value) const {
    PVStyledText styled = PVStyledText::plain(m_sizeFormatter.stringForObjectValue(value));
    QFont font("Sans");
    font.setPointSizeF(12);
    styled.font = font;
    if (value && *value < PVSizeFormatter::stillCalculating) {
        // The red starts as many UTF-16 units in as the format string has: with 10 of them and a
        // text of 16, it covers the last 6.
        const qsizetype from = qtext(m_sizeFormatter.formatString()).size();
        if (from < styled.text.size())
            styled.colours.push_back({from, styled.text.size() - from, systemRed()});
    }
    styled.alignment = m_textAlignment;
    return styled;
}

} // namespace portavo
