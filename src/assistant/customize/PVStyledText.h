#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace portavo {

/// Text with a few attributes over ranges of it, never parsed as markup: sizes and names in it
/// come from a source. Any thread; drawn by PVStyledTextLabel.
struct PVStyledText {
    struct Colour {
        qsizetype from = 0;
        qsizetype length = 0;
        QColor colour;
    };
    /// Why a colour was chosen, so that it follows the palette.
    enum class Role { Text, Secondary, Red };

    QString text;
    std::optional<QFont> font;
    /// Whole-text colour by role, drawn before the ranges.
    Role role = Role::Text;
    std::vector<Colour> colours;
    /// None leaves the alignment to the label.
    std::optional<Qt::Alignment> alignment;
    qreal lineSpacing = 0;
    qreal headIndent = 0;

    static PVStyledText plain(std::string_view text);
    bool isEmpty() const { return text.isEmpty(); }
};

/// The system red, a little lighter on a dark palette.
QColor systemRed();

} // namespace portavo
