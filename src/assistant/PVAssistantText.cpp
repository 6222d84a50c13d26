#include "assistant/PVAssistantText.h"

#include <QLabel>
#include <QTextDocument>

namespace portavo {

QLabel* plainLabel(std::string_view text) {
    auto* label = new QLabel(qtext(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return text;
    // As typed, blanks and all, and a long name still wraps.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace portavo
