#pragma once

#include "assistant/customize/PVStyledText.h"

#include <QWidget>

#include <memory>

class QTextDocument;

namespace portavo {

/// Shows a PVStyledText, wrapped to its width. The text is laid out as plain text.
class PVStyledTextLabel : public QWidget {
public:
    explicit PVStyledTextLabel(QWidget* parent = nullptr);
    ~PVStyledTextLabel() override;

    void setStyledText(PVStyledText text);
    const PVStyledText& styledText() const { return m_text; }
    QString text() const { return m_text.text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    PVStyledText m_text;
    std::unique_ptr<QTextDocument> m_document;
};

} // namespace portavo
