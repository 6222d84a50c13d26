#pragma once

#include <QWidget>

class QStackedLayout;

namespace portavo {

/// Pages of which one shows at a time, as in a stacked widget, that ask for the room of the shown
/// page alone: a tall page that is hidden (the password tab) neither squeezes the others nor makes
/// them scroll. Main queue.
class PVShownPageStack final : public QWidget {
public:
    PVShownPageStack();

    /// The first page added is the one shown.
    void addWidget(QWidget* page);
    void setCurrentIndex(int index);

private:
    QStackedLayout* m_pages;
};

} // namespace portavo
