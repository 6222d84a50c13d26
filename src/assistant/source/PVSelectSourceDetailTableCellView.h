#pragma once

#include "assistant/source/PVSourceRowObject.h"
#include "platform/base/queues/Observable.h"

#include <QWidget>

class QLabel;

namespace portavo {

class PVSelectSourceDetailTableDelegate;

/// A row of a detail table: the icon, the name and the state of its object, and why a backup
/// cannot be used. It follows the table's selection by the very object, not an equal one.
class PVSelectSourceDetailTableCellView : public QWidget {
public:
    explicit PVSelectSourceDetailTableCellView(PVSourceRowObject object);
    ~PVSelectSourceDetailTableCellView() override;

    const PVSourceRowObject& objectValue() const { return m_object; }
    PVSelectSourceDetailTableDelegate* tableDelegate() const { return m_tableDelegate; }
    /// Follows this delegate's selection instead of the previous one's; null for none.
    void setTableDelegate(PVSelectSourceDetailTableDelegate* delegate);
    bool selected() const { return m_selected; }
    /// The width at which nothing of it is cut.
    int neededWidth() const;

private:
    void updateSelected();

    PVSourceRowObject m_object;
    PVSelectSourceDetailTableDelegate* m_tableDelegate = nullptr;
    Observation m_selectionObservation;
    bool m_selected = false;
    QLabel* m_image;
    QLabel* m_name;
    QLabel* m_state;
    QLabel* m_reason;
};

} // namespace portavo
