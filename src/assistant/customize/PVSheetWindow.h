#pragma once

#include <QDialog>

#include <functional>
#include <string_view>

class QBoxLayout;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace portavo {

/// The window of a sheet of the customize pane: shown over the assistant's window, which it
/// blocks while the main queue runs on. It holds a title, a line of explanation, the content and
/// a row of buttons, the calm way every page of the assistant is laid out. Main queue.
class PVSheetWindow : public QDialog {
public:
    explicit PVSheetWindow(QWidget* parent = nullptr);

    /// What Escape and the window's close button do: the sheet's Cancel, or (without one)
    /// nothing, so that a sheet without Cancel ends only through its own button.
    void setEscapeAction(std::function<void()> action) { m_escapeAction = std::move(action); }

    QLabel* titleLabel() const { return m_title; }
    QLabel* explanationLabel() const { return m_explanation; }
    QVBoxLayout* content() const { return m_content; }
    /// Added from the right; the default one is the one Return presses.
    QPushButton* addButton(std::string_view title, std::function<void()> action,
                           bool isDefault = false);

    /// Shows the sheet over `window` (on its own when null).
    void showOver(QWidget* window);
    /// After a change of its texts.
    void fitToContent();
    /// Ends the sheet without any of its actions.
    void end();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_explanation;
    QVBoxLayout* m_content;
    QBoxLayout* m_buttons;
    std::function<void()> m_escapeAction;
};

} // namespace portavo
