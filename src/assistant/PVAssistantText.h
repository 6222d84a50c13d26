#pragma once

#include "platform/base/text/Localization.h"

#include <QString>

#include <string_view>

class QLabel;

namespace portavo {

inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// A label that shows its text as it stands, never as rich text: names and messages come from
/// the source. It wraps anywhere, so that a long name never widens the window.
QLabel* plainLabel(std::string_view text);

/// A tooltip that shows `text` as it stands: a tooltip takes anything that looks like markup as
/// markup, and a name from the source can look so.
QString plainToolTip(const QString& text);

} // namespace portavo
