#include "assistant/PVAlert.h"

#include "assistant/PVAssistantText.h"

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

} // namespace

QMessageBox* PVAlert::showSheet(QWidget* window, const Content& content,
                                std::function<void(int answer)> ended) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(iconOf(content.style));
    box->setTextFormat(Qt::PlainText);
    box->setText(qtext(content.message));
    box->setInformativeText(qtext(content.informativeText));
    box->setAccessibleName(qtext(content.message));
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    std::vector<QPushButton*> buttons;
    for (const std::string& title : content.buttons) {
        auto* button = box->addButton(qtext(title), QMessageBox::AcceptRole);
        button->setAccessibleName(qtext(title));
        buttons.push_back(button);
    }
    if (!buttons.empty())
        box->setDefaultButton(buttons.front());
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, buttons, ended = std::move(ended)](QAbstractButton* clicked) {
                         const auto found = std::ranges::find(buttons, clicked);
                         const int answer = firstButton + static_cast<int>(found - buttons.begin());
                         box->close();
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
    // A box whose buttons have no escape role would refuse close(): done() takes it down as it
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
