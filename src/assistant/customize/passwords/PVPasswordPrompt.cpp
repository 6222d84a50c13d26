#include "assistant/customize/passwords/PVPasswordPrompt.h"

#include "assistant/PVAssistantIcons.h"
#include "assistant/PVAssistantText.h"
#include "assistant/customize/PVSheetWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace portavo {
namespace {

class Prompt;
QPointer<QObject>& current() {
    static auto& shown = *new QPointer<QObject>;
    return shown;
}

class Prompt final : public QObject, public PVPasswordPrompt {
public:
    Prompt(QWidget* window, const std::string& promptText, Answer answer)
        : m_window(new PVSheetWindow(window ? window->window() : nullptr)),
          m_promptText(promptText),
          m_answer(std::move(answer)) {
        setParent(m_window);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setAccessibleName(qtext(localized("PASSWORD_PROMPT_TITLE")));
        m_window->titleLabel()->setText(qtext(localized("PASSWORD_PROMPT_TITLE")));
        m_window->explanationLabel()->setText(qtext(promptText));
        m_field = new QLineEdit;
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setAccessibleName(qtext(localized("PASSWORD_PROMPT_FIELD")));
        m_window->content()->addWidget(m_field);
        m_window->addButton(localized("BUTTON_CANCEL"), [this] { pressCancel(); });
        m_window->addButton(localized("PASSWORD_PROMPT_OK"), [this] { pressOK(); }, true);
        m_window->setEscapeAction([this] { pressCancel(); });
        current() = this;
        m_window->showOver(window);
        m_field->setFocus();
    }

    void type(const std::string& password) override { m_field->setText(qtext(password)); }
    void pressOK() override { finish(m_field->text().toStdString()); }
    void pressCancel() override { finish(std::nullopt); }
    std::string promptText() const override { return m_promptText; }
    QWidget* window() const override { return m_window; }

private:
    void finish(std::optional<std::string> password) {
        auto answer = std::exchange(m_answer, {});
        m_field->clear();
        current().clear();
        m_window->end();
        m_window->deleteLater();
        if (answer)
            answer(std::move(password));
    }

    PVSheetWindow* m_window;
    QLineEdit* m_field;
    const std::string m_promptText;
    Answer m_answer;
};

} // namespace

PVPasswordPrompt* PVPasswordPrompt::shown() {
    return dynamic_cast<Prompt*>(current().data());
}

void PVPasswordPrompt::ask(QWidget* window, const std::string& promptText, Answer answer) {
    new Prompt(window, promptText, std::move(answer));
}

} // namespace portavo
