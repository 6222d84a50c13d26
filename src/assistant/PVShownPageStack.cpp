/*
 * Keeps a stack of pages whose size follows the page on show. The widget hands its pages to a
 * layout that passes each question about size to the current item alone.
 */
#include "assistant/PVShownPageStack.h"

#include <QStackedLayout>

namespace portavo {
namespace {

/// A stacked layout asks every page, shown or not, for its sizes and takes the largest.
class ShownPageLayout final : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;

    QSize sizeHint() const override {
        const QLayoutItem* page = shown();
        return page ? page->sizeHint() : QSize(0, 0);
    }
    QSize minimumSize() const override {
        const QLayoutItem* page = shown();
        return page ? page->minimumSize() : QSize(0, 0);
    }
    bool hasHeightForWidth() const override {
        const QLayoutItem* page = shown();
        return page && page->hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        const QLayoutItem* page = shown();
        return page ? page->heightForWidth(width) : -1;
    }

private:
    // An empty stack has the index -1, for which itemAt() gives null. The callers then answer with
    // an empty size, or with -1 for no height.
    QLayoutItem* shown() const { return itemAt(currentIndex()); }
};

} // namespace

PVShownPageStack::PVShownPageStack() : m_pages(new ShownPageLayout(this)) {}

void PVShownPageStack::addWidget(QWidget* page) {
    m_pages->addWidget(page);
}

void PVShownPageStack::setCurrentIndex(int index) {
    m_pages->setCurrentIndex(index);
}

} // namespace portavo
