#pragma once

#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace portavo {

/// An alert shown as a sheet over a window: it blocks that window only, never the main queue.
/// Its buttons answer 1000, 1001 and 1002 in the order given. Both of its texts are shown as they
/// stand, never as markup: they carry names from the source. Main queue.
class PVAlert {
public:
    enum class Style { Informational, Warning, Critical };
    static constexpr int firstButton = 1000;

    /// What Escape, and closing the alert's window, do. Neither ever presses a button that
    /// stops, discards or submits anything: someone who only wants a notice out of the way must
    /// not lose a run by it.
    enum class Escape {
        /// Nothing: the alert waits for one of its buttons.
        Ignored,
        /// Hides it without an answer, for an alert that its owner takes down by itself once
        /// it no longer applies; the owner still holds it, and dismiss() ends it.
        TakesDown,
        /// Presses `escapeButton`, a button that leaves everything as it was.
        PressesButton,
    };

    struct Content {
        std::string message;
        std::string informativeText;
        std::vector<std::string> buttons;
        Style style = Style::Critical;
        /// The button that Return presses.
        int defaultButton = firstButton;
        Escape escape = Escape::Ignored;
        int escapeButton = firstButton;
    };

    /// `ended` gets the button's answer. A null window shows it on its own. The alert closes
    /// itself; the pointer serves to dismiss() it.
    static QMessageBox* showSheet(QWidget* window, const Content& content,
                                  std::function<void(int answer)> ended = {});
    /// Takes one alert down without running what was to follow, as if nobody had answered.
    static void dismiss(QMessageBox* alert);
    /// Closes every alert and sheet on show without running what was to follow.
    static void closeAllWithoutActions();
    static int openCount();
};

} // namespace portavo
