#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace portavo {

/// The modal prompt for the password of an account of this computer, shown as a sheet over a
/// window. It answers once: the typed password, or none after Cancel. Main queue.
class PVPasswordPrompt {
public:
    using Answer = std::function<void(std::optional<std::string> password)>;

    /// The open prompt, if one is shown; tests type into it.
    static PVPasswordPrompt* shown();

    static void ask(QWidget* window, const std::string& promptText, Answer answer);

    virtual ~PVPasswordPrompt() = default;
    virtual void type(const std::string& password) = 0;
    virtual void pressOK() = 0;
    virtual void pressCancel() = 0;
    virtual std::string promptText() const = 0;
    virtual QWidget* window() const = 0;
};

} // namespace portavo
