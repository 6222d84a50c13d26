#pragma once

#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace portavo {

/// An alert shown as a sheet over a window: it blocks that window only, never the main queue.
/// Its buttons answer 1000, 1001 and 1002 in the order given. Main queue.
class PVAlert {
public:
    enum class Style { Informational, Warning, Critical };
    static constexpr int firstButton = 1000;

    struct Content {
        std::string message;
        std::string informativeText;
        /// The first is the default one.
        std::vector<std::string> buttons;
        Style style = Style::Critical;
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
