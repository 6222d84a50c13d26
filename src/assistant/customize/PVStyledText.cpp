/*
 * Makes plain styled texts and picks a red by the application's palette, which counts as dark
 * below lightness 128 of 255.
 */
#include "assistant/customize/PVStyledText.h"

#include "assistant/PVAssistantText.h"

#include <QPalette>

namespace portavo {

PVStyledText PVStyledText::plain(std::string_view text) {
    return {.text = qtext(text)};
}

QColor systemRed() {
    const bool dark = QPalette().color(QPalette::Window).lightness() < 128;
    return dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

} // namespace portavo
