#include "assistant/PVAlert.h"

#include "assistant/PVAssistantText.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace portavo {
namespace {

/// The sheets on show, as the main queue keeps them.
std::vector<QPointer<QMessageBox>>& openSheets() {
    static auto& sheets = *new std::vector<QPointer<QMessageBox>>;
    std::erase_if(sheets, [](const auto& sheet) { return sheet.isNull(); });
    return sheets;
}

QMessageBox::Icon iconOf(PVAlert::Style style) {
    switch (style) {
    case PVAlert::Style::Informational:
        return QMessageBox::Information;
    case PVAlert::Style::Warning:
        return QMessageBox::Warning;
    case PVAlert::Style::Critical:
        break;
    }
    return QMessageBox::Critical;
}

/// A message box whose Escape key and close button do what its content says, instead of pressing
/// a lone button as a message box would.
class AlertBox final : public QMessageBox {
public:
    AlertBox(QWidget* window, PVAlert::Escape escape) : QMessageBox(window), m_escape(escape) {}

    /// The button that Escape presses with Escape::PressesButton.
    void setEscapeTarget(QAbstractButton* button) { m_escapeTarget = button; }
    /// Takes the alert down once it has its answer.
    void closeAnswered() {
        m_answered = true;
        close();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Cancel)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        event->accept();
        escape();
    }
    void closeEvent(QCloseEvent* event) override {
        // Any other close is the window's close button, which counts as Escape; a button that
        // it pressed answers, and the close then goes on.
        if (!m_answered)
            escape();
        event->setAccepted(m_answered);
    }

private:
    void escape() {
        switch (m_escape) {
        case PVAlert::Escape::Ignored:
            return;
        case PVAlert::Escape::TakesDown:
            hide();
            return;
        case PVAlert::Escape::PressesButton:
            if (m_escapeTarget)
                m_escapeTarget->click();
            return;
        }
    }

    PVAlert::Escape m_escape;
    QPointer<QAbstractButton> m_escapeTarget;
    bool m_answered = false;
};

/// The answer's button, or none when there is no such button.
QPushButton* buttonOf(const std::vector<QPushButton*>& buttons, int answer) {
    const int index = answer - PVAlert::firstButton;
    if (index < 0 || index >= static_cast<int>(buttons.size()))
        return nullptr;
    return buttons[static_cast<std::size_t>(index)];
}

} // namespace

QMessageBox* PVAlert::showSheet(QWidget* window, const Content& content,
                                std::function<void(int answer)> ended) {
    auto* box = new AlertBox(window, content.escape);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(iconOf(content.style));
    box->setTextFormat(Qt::PlainText);
    box->setText(qtext(content.message));
    box->setInformativeText(qtext(content.informativeText));
    // The box sets its format on the first line only; the second label keeps guessing it.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setAccessibleName(qtext(content.message));
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const std::string& title : content.buttons) {
        auto* button = box->addButton(qtext(title), QMessageBox::AcceptRole);
        button->setAccessibleName(qtext(title));
        buttons.push_back(button);
    }
    if (QPushButton* byDefault = buttonOf(buttons, content.defaultButton))
        box->setDefaultButton(byDefault);
    box->setEscapeTarget(buttonOf(buttons, content.escapeButton));
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, buttons, ended = std::move(ended)](QAbstractButton* clicked) {
                         const auto found = std::ranges::find(buttons, clicked);
                         const int answer = firstButton + static_cast<int>(found - buttons.begin());
                         box->closeAnswered();
                         if (ended)
                             ended(answer);
                     });
    openSheets().emplace_back(box);
    box->open();
    return box;
}

void PVAlert::dismiss(QMessageBox* alert) {
    if (!alert)
        return;
    alert->disconnect();
    // close() counts as Escape, which an unanswered alert may refuse: done() takes it down as it
    // stands.
    alert->done(0);
    alert->deleteLater();
}

void PVAlert::closeAllWithoutActions() {
    for (const auto& sheet : std::exchange(openSheets(), {})) {
        if (!sheet)
            continue;
        // Without its handlers the box closes as if nobody had answered.
        dismiss(sheet);
    }
}

int PVAlert::openCount() {
    return static_cast<int>(std::ranges::count_if(
        openSheets(), [](const auto& sheet) { return sheet && sheet->isVisible(); }));
}

} // namespace portavo
