#include "assistant/customize/PVSheetWindow.h"

#include "assistant/PVAssistantText.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace portavo {

PVSheetWindow::PVSheetWindow(QWidget* parent) : QDialog(parent) {
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    m_title = plainLabel("");
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    m_title->setFont(font);
    layout->addWidget(m_title);

    m_explanation = plainLabel("");
    m_explanation->hide();
    layout->addWidget(m_explanation);

    m_content = new QVBoxLayout;
    m_content->setSpacing(8);
    layout->addLayout(m_content, 1);

    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch();
    layout->addSpacing(4);
    layout->addLayout(m_buttons);
    // The texts wrap at this width; the layout then sets the height they need.
    m_title->setMinimumWidth(420);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

QPushButton* PVSheetWindow::addButton(std::string_view title, std::function<void()> action,
                                      bool isDefault) {
    auto* button = new QPushButton(qtext(title), this);
    button->setAccessibleName(button->text());
    button->setAutoDefault(isDefault);
    button->setDefault(isDefault);
    m_buttons->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

void PVSheetWindow::showOver(QWidget* window) {
    if (window && parentWidget() != window->window())
        setParent(window->window(), windowFlags());
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    if (m_explanation->text().isEmpty())
        m_explanation->hide();
    else
        m_explanation->show();
    fitToContent();
    open();
}

void PVSheetWindow::fitToContent() {
    layout()->activate();
    adjustSize();
}

void PVSheetWindow::end() {
    // QDialog::done() would run reject() for some codes; hide() ends the modality alike.
    hide();
    // Its owner keeps it between showings; the window it was shown over may go first.
    if (parentWidget())
        setParent(nullptr, windowFlags());
}

void PVSheetWindow::reject() {
    if (m_escapeAction)
        m_escapeAction();
}

void PVSheetWindow::closeEvent(QCloseEvent* event) {
    // The sheet ends only through its own actions, which hide it.
    event->ignore();
    if (m_escapeAction)
        m_escapeAction();
}

} // namespace portavo
