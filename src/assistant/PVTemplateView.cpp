#include "assistant/PVTemplateView.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace portavo {
namespace {

constexpr int iconSize = 64;
constexpr int spacing = 12;
/// Wide enough for a line of explanation to read in one go.
constexpr int readableWidth = 560;
/// Room for lists and tables of items.
constexpr int wideColumn = 680;

} // namespace

PVTemplateView::PVTemplateView(const std::string& title, const std::string& bodyText,
                               ContentLayout layout, const std::string& symbolName)
    : m_symbolName(symbolName) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(spacing * 3, spacing * 2, spacing * 3, spacing);
    page->setSpacing(spacing);

    if (layout == ContentLayout::WithSymbol && !symbolName.empty()) {
        auto* icon = new QLabel;
        // Drawn for the sharpest screen, so that it stays crisp when scaled.
        icon->setPixmap(assistantPixmap(symbolName, iconSize, qApp->devicePixelRatio()));
        icon->setAlignment(Qt::AlignHCenter);
        icon->setAccessibleName(qtext(title));
        page->addWidget(icon);
    }

    m_titleLabel = plainLabel(title);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setAlignment(Qt::AlignHCenter);
    m_titleLabel->setAccessibleName(qtext(title));
    m_titleLabel->setAccessibleDescription(qtext(bodyText));
    page->addWidget(m_titleLabel);

    m_bodyLabel = plainLabel(bodyText);
    m_bodyLabel->setAlignment(Qt::AlignHCenter);
    page->addWidget(m_bodyLabel);
    setBodyText(bodyText);

    // The content stands in one centred column, so that it lines up with the title.
    m_column = new QWidget;
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_contentArea = new QVBoxLayout(m_column);
    m_contentArea->setContentsMargins(0, spacing, 0, 0);
    page->addWidget(m_column, 1, Qt::AlignHCenter);
    setWantsExtraWideContent(false);
}

PVTemplateView::~PVTemplateView() {
    detachContent();
}

void PVTemplateView::setContentView(QWidget* view) {
    detachContent();
    m_content = view;
    if (!view)
        return;
    m_contentArea->addWidget(view);
    view->show();
}

void PVTemplateView::detachContent() {
    if (!m_content)
        return;
    m_contentArea->removeWidget(m_content);
    m_content->hide();
    m_content->setParent(nullptr);
    m_content = nullptr;
}

void PVTemplateView::setBodyText(const std::string& text) {
    m_bodyLabel->setText(qtext(text));
    m_bodyLabel->setVisible(!text.empty());
    m_titleLabel->setAccessibleDescription(qtext(text));
}

void PVTemplateView::setWantsExtraWideContent(bool wide) {
    m_column->setMaximumWidth(wide ? wideColumn : readableWidth);
    m_column->setMinimumWidth(std::min(readableWidth, wide ? wideColumn : readableWidth));
}

std::string PVTemplateView::title() const {
    return m_titleLabel->text().toStdString();
}

std::string PVTemplateView::bodyText() const {
    return m_bodyLabel->text().toStdString();
}

} // namespace portavo
