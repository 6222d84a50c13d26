#include "assistant/PVTemplateView.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace portavo {
namespace {

constexpr int iconSize = 64;
constexpr int spacing = 12;
/// Wide enough for a line of explanation to read in one go.
constexpr int readableWidth = 560;
/// Room for lists and tables of items.
constexpr int wideColumn = 680;

/// Gives the page all the room there is, and never less than the least that its layout needs:
/// beyond that, it scrolls. (A scroll area that resizes its widget by itself would give the page
/// its preferred height, and scroll pages that fit.)
class PageScroller final : public QScrollArea {
public:
    explicit PageScroller(QWidget* page) {
        setFrameShape(QFrame::NoFrame);
        // The page's controls take the focus; the scroller follows them to where they are.
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(false);
        setWidget(page);
        viewport()->setAutoFillBackground(false);
        page->setAutoFillBackground(false);
        page->installEventFilter(this);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // What the page needs changes with what its panes show.
        if (watched == widget() && event->type() == QEvent::LayoutRequest && !m_fitQueued) {
            m_fitQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_fitQueued = false;
                    fit();
                },
                Qt::QueuedConnection);
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int leastHeight(int width) const {
        const QLayout* layout = widget()->layout();
        if (layout->hasHeightForWidth())
            return layout->totalMinimumHeightForWidth(width);
        return layout->totalMinimumSize().height();
    }
    void fit() {
        QWidget* page = widget();
        if (!page || !page->layout())
            return;
        const QSize room = maximumViewportSize();
        const int leastWidth = page->layout()->totalMinimumSize().width();
        int width = std::max(room.width(), leastWidth);
        int height = leastHeight(width);
        if (height > room.height()) {
            // The scroll bar takes its width from the page.
            width = std::max(room.width() - verticalScrollBar()->sizeHint().width(), leastWidth);
            height = leastHeight(width);
        }
        page->resize(width, std::max(height, room.height()));
    }

    bool m_fitQueued = false;
};

} // namespace

PVTemplateView::PVTemplateView(const std::string& title, const std::string& bodyText,
                               ContentLayout layout, const std::string& symbolName)
    : m_symbolName(symbolName) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    m_scroller = new PageScroller(inner);
    frame->addWidget(m_scroller);
    auto* page = new QVBoxLayout(inner);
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
    m_column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_contentArea = new QVBoxLayout(m_column);
    m_contentArea->setContentsMargins(0, spacing, 0, 0);
    // Centred between stretches rather than by alignment: the height that the page needs is then
    // reckoned at the width that the column really gets.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(m_column);
    centred->addStretch(1);
    page->addLayout(centred, 1);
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
