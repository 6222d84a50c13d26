#pragma once

#include <string>

namespace portavo {

/// Each component from 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const Color&) const = default;
};

/// A text in one font and colour, described without a window toolkit.
struct StyledText {
    std::string text;
    Color color;
    std::string fontName;
    double pointSize = 0;
};

} // namespace portavo
