#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace portavo {

/// What the analytics service is told about joining the source's beta programme.
enum class PVBetaReEnrollmentStatus {
    UserEnrolled = 1,
    UserDeclined = 2,
    SourceNotInBetaProgram = 3,
    TargetAlreadyInSourceProgram = 4,
};

/// Whether this computer should join the source's beta programme first, and the sheet that asks.
/// The chooser shows it optionally before a migration and compulsorily before an update, which
/// cannot go ahead without it. The enrolment itself is the daemon's. Main queue.
class PVBetaEnrollmentController {
public:
    using ResultBlock = std::function<void(bool agreed)>;

    PVBetaEnrollmentController();
    ~PVBetaEnrollmentController();

    /// Tells the analytics service when it is not needed, and why.
    bool shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(std::int64_t sourceProgram) const;
    /// Shows the sheet over `baseWindow` in a later turn. The block learns the person's answer,
    /// not the outcome of the enrolment, which goes on in the background.
    void showSheet(QWidget* baseWindow, const std::string& sourceName,
                   std::int64_t sourceBetaProgram, bool isCompulsory, ResultBlock resultBlock);

    void pressedYes();
    void pressedNo();

    QDialog* window() const { return m_window; }
    QPushButton* yesButton() const { return m_yesButton; }
    QPushButton* noButton() const { return m_noButton; }

private:
    void windowDidLoad();
    void endSheet(bool agreed);

    QPointer<QWidget> m_baseWindow;
    std::int64_t m_sourceBetaProgram = 0;
    ResultBlock m_resultBlock;
    QPointer<QDialog> m_window;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_descriptionLabel;
    QPointer<QPushButton> m_learnMoreLinkButton;
    QPointer<QLabel> m_learnMoreText;
    QPointer<QPushButton> m_noButton;
    QPointer<QPushButton> m_yesButton;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace portavo
