/*
 * Builds one row widget of a detail table: an icon on the left, with name, state and reason
 * stacked beside it, filled once in the constructor from the row object through the transformers.
 * After that only the selected flag changes: setTableDelegate subscribes to the delegate's
 * selection signal, and each announcement makes updateSelected compare the delegate's selected
 * object with the row's own. The delegate is a raw pointer, so it has to detach its rows before it
 * is destroyed.
 */
#include "assistant/source/PVSelectSourceDetailTableCellView.h"

#include "assistant/PVAssistantText.h"
#include "assistant/source/PVSelectSourceDetailDisplayStateTransformer.h"
#include "assistant/source/PVSelectSourceDetailImageTransformer.h"
#include "assistant/source/PVSelectSourceDetailIneligibilityDescriptionTransformer.h"
#include "assistant/source/PVSelectSourceDetailTableDelegate.h"
#include "assistant/source/PVSourceIcons.h"
#include "service/client/PVSystem_Client.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace portavo {
namespace {

constexpr int iconSize = 32;

/// A one-line label that cuts a text too long for it in the middle; the whole text is its
/// tooltip and its accessible name.
class ElidingLabel final : public QLabel {
public:
    ElidingLabel() {
        setTextFormat(Qt::PlainText);
        // Together with the Ignored policy this lets the layout shrink the label below its text's
        // width; otherwise a long name would push the row wide and never be elided.
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        m_fullText = text;
        setToolTip(plainToolTip(text));
        setAccessibleName(text);
        elide();
    }
    const QString& fullText() const { return m_fullText; }
    // Measured from the full text, not the elided one, so neededWidth gets the uncut width even
    // after the label has been narrowed.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_fullText), QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, width())); }

    QString m_fullText;
};

void showText(QLabel* label, const std::optional<PVGreyableText>& text) {
    const QString shown = qtext(text ? text->text : "");
    if (auto* eliding = dynamic_cast<ElidingLabel*>(label))
        eliding->setFullText(shown);
    else
        label->setText(shown);
    label->setVisible(text && !text->text.empty());
    label->setEnabled(!text || !text->greyed);
}

} // namespace

PVSelectSourceDetailTableCellView::PVSelectSourceDetailTableCellView(PVSourceRowObject object)
    : m_object(std::move(object)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(10);
    m_image = new QLabel;
    m_image->setFixedSize(iconSize, iconSize);
    const auto row = std::optional(m_object);
    // A row with a system takes its picture from there; one without gets an icon only if it is a
    // dated backup.
    if (const auto system = systemOf(m_object))
        m_image->setPixmap(sourcePixmap(*system, iconSize, devicePixelRatioF()));
    else if (const auto icon = PVSelectSourceDetailImageTransformer::transformedValue(row))
        m_image->setPixmap(sourcePixmap(*icon, iconSize, devicePixelRatioF()));
    layout->addWidget(m_image);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_name = new ElidingLabel;
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_state = new ElidingLabel;
    m_reason = new QLabel;
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setWordWrap(true);
    showText(m_name, PVSelectSourceDetailDisplayNameTransformer::transformedValue(row));
    showText(m_state, PVSelectSourceDetailDisplayStateTransformer::transformedValue(row));
    const auto reason =
        PVSelectSourceDetailIneligibilityDescriptionTransformer::transformedValue(row);
    m_reason->setText(qtext(reason ? localized(*reason) : ""));
    m_reason->setVisible(reason.has_value());
    texts->addWidget(m_name);
    texts->addWidget(m_state);
    texts->addWidget(m_reason);
    layout->addLayout(texts, 1);
    setAccessibleName(m_name->accessibleName());
    setAccessibleDescription(m_state->accessibleName());
}

PVSelectSourceDetailTableCellView::~PVSelectSourceDetailTableCellView() {
    setTableDelegate(nullptr);
}

void PVSelectSourceDetailTableCellView::setTableDelegate(
    PVSelectSourceDetailTableDelegate* delegate) {
    // The old observation ends first, so the previous delegate can no longer call into this row.
    // The closing updateSelected then takes the flag from the new delegate, or clears it for null.
    m_selectionObservation.end();
    m_tableDelegate = delegate;
    if (m_tableDelegate)
        m_selectionObservation =
            m_tableDelegate->selectedObjectChanged.observe([this] { updateSelected(); });
    updateSelected();
}

void PVSelectSourceDetailTableCellView::updateSelected() {
    const auto selectedObject = m_tableDelegate ? m_tableDelegate->selectedObject() : std::nullopt;
    m_selected = selectedObject && isSameObject(*selectedObject, m_object);
}

int PVSelectSourceDetailTableCellView::neededWidth() const {
    const auto textWidth = [](const QLabel* label) { return label->sizeHint().width(); };
    const int texts = std::max(textWidth(m_name), textWidth(m_state));
    // Repeats the constructor's margins, icon size and spacing, and must change with them: a name
    // 200 wide above a shorter state gives 8 + 32 + 10 + 200 + 8 = 258. The reason wraps, so it
    // does not count.
    return 8 + iconSize + 10 + texts + 8;
}

} // namespace portavo
