#include "assistant/PVAssistantText.h"

#include <QLabel>

namespace portavo {

QLabel* plainLabel(std::string_view text) {
    auto* label = new QLabel(qtext(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace portavo
