#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace portavo {

/// Asks a person for a password in a sheet over the assistant's window, for a caller on a worker
/// that waits for the answer. It answers with a status, as a security service's panel would.
/// Any thread but the main one, where the sheet is shown.
class PVPasswordPanel {
public:
    static constexpr std::int32_t success = 0;
    /// The person pressed Cancel.
    static constexpr std::int32_t userCanceled = -60006;
    /// The sheet went away with its window, unanswered.
    static constexpr std::int32_t closedUnanswered = -1;

    struct Answer {
        std::int32_t status = success;
        /// The typed bytes, when the status is success.
        std::string password;
    };

    /// `window` is asked on the main queue for the window to show the sheet over; null shows it
    /// on its own. None without an application to show a sheet in.
    static std::unique_ptr<PVPasswordPanel> create(std::function<QWidget*()> window);

    /// Waits until the person answers.
    Answer requestPassword(const std::string& promptText) const;

private:
    explicit PVPasswordPanel(std::function<QWidget*()> window) : m_window(std::move(window)) {}

    std::function<QWidget*()> m_window;
};

} // namespace portavo
