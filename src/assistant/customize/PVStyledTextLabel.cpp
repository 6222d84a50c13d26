/*
 * Turns a styled text into a QTextDocument, which then measures and paints it. A new text, palette
 * or font rebuilds the document. The size methods and paintEvent share that one document and leave
 * it at different widths, so each sets the text width it needs before it reads a height.
 */
#include "assistant/customize/PVStyledTextLabel.h"

#include "assistant/PVAssistantText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace portavo {

PVStyledTextLabel::PVStyledTextLabel(QWidget* parent)
    : QWidget(parent), m_document(std::make_unique<QTextDocument>()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The document's default margin would inset the text and add to the measured sizes.
    m_document->setDocumentMargin(0);
}

PVStyledTextLabel::~PVStyledTextLabel() = default;

void PVStyledTextLabel::setStyledText(PVStyledText text) {
    m_text = std::move(text);
    setAccessibleName(m_text.text);
    rebuild();
}

// The order counts: setting the plain text replaces the old content, the role's colour then covers
// the whole text, and the ranges come last so that they win over it.
void PVStyledTextLabel::rebuild() {
    m_document->setDefaultFont(m_text.font.value_or(font()));
    m_document->setPlainText(m_text.text);
    QTextCursor cursor(m_document.get());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setAlignment(m_text.alignment.value_or(Qt::AlignLeading));
    if (m_text.lineSpacing > 0)
        block.setLineHeight(m_text.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    block.setTextIndent(0);
    block.setLeftMargin(m_text.headIndent);
    cursor.mergeBlockFormat(block);
    QTextCharFormat whole;
    switch (m_text.role) {
    case PVStyledText::Role::Text:
        whole.setForeground(palette().color(QPalette::WindowText));
        break;
    case PVStyledText::Role::Secondary:
        whole.setForeground(palette().color(QPalette::PlaceholderText));
        break;
    case PVStyledText::Role::Red:
        whole.setForeground(systemRed());
        break;
    }
    cursor.mergeCharFormat(whole);
    for (const auto& range : m_text.colours) {
        QTextCursor part(m_document.get());
        // Positions are UTF-16 units and must lie within the text; from 5 with length 3 selects 5
        // up to 8.
        part.setPosition(static_cast<int>(range.from));
        part.setPosition(static_cast<int>(range.from + range.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(range.colour);
        part.mergeCharFormat(format);
    }
    updateGeometry();
    update();
}

QSize PVStyledTextLabel::sizeHint() const {
    // A width of -1 lays the text out unwrapped. A natural width of 700 is cut to 560, and the
    // height is then that of the wrapped lines.
    m_document->setTextWidth(-1);
    const QSizeF natural = m_document->size();
    const int width = std::min(static_cast<int>(std::ceil(natural.width())), 560);
    return {width, heightForWidth(width)};
}

QSize PVStyledTextLabel::minimumSizeHint() const {
    // The height is measured at 200, since wrapping at the minimum width of 40 would ask for a
    // very tall widget.
    return {40, heightForWidth(200)};
}

int PVStyledTextLabel::heightForWidth(int width) const {
    m_document->setTextWidth(width);
    return static_cast<int>(std::ceil(m_document->size().height()));
}

void PVStyledTextLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_document->setTextWidth(width());
    const int height = static_cast<int>(std::ceil(m_document->size().height()));
    // Centres the text vertically: 20 high in a widget of 40, it moves down 10. Text taller than
    // the widget starts at the top.
    painter.translate(0, std::max(0, (this->height() - height) / 2));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    m_document->documentLayout()->draw(&painter, context);
}

void PVStyledTextLabel::changeEvent(QEvent* event) {
    // The role's colour and the fallback font are copied into the document, so it would keep the
    // old ones without a rebuild.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
    QWidget::changeEvent(event);
}

} // namespace portavo
