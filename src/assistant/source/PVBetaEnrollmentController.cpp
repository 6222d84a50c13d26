/*
 * Compares the source's beta programme with this computer's and, when the caller asks for it,
 * shows a reusable sheet whose answer goes to a result block. The sheet is built at construction,
 * and again at a showing that finds it destroyed. showSheet() does its work in a later turn of the
 * main queue, where it stores the programme and the block. Yes, No and Escape then end in
 * endSheet(), which hides the sheet and hands over the answer once. Analytics reports and the
 * enrolment call run on the global queue.
 */
#include "assistant/source/PVBetaEnrollmentController.h"

#include "platform/base/queues/Queue.h"
#include "platform/base/text/Localization.h"
#include "platform/disks/BetaProgram.h"
#include "service/client/PVUtilities_Client.h"
#include "utils/PVAnalyticsManager.h"
#include "utils/PVLogging.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace portavo {
namespace {

void report(PVBetaReEnrollmentStatus status) {
    // The enum's numbers are what is sent, so renumbering them would change the meaning of the
    // reports.
    PVAnalyticsManager::sharedManager()->traceBetaReEnrollmentStatus(std::to_underlying(status));
}

QString text(std::string_view key) {
    return QString::fromStdString(localized(key));
}

/// Escape is the person's "no", never an end without an answer.
class EnrollmentSheet final : public QDialog {
public:
    std::function<void()> onEscape;

protected:
    // QDialog calls this for Escape and also when the visible dialog is closed through its window
    // frame. The base version is not called, so hiding is left to endSheet(), reached through
    // onEscape and pressedNo().
    void reject() override {
        if (onEscape)
            onEscape();
    }
};

} // namespace

PVBetaEnrollmentController::PVBetaEnrollmentController() {
    windowDidLoad();
}

PVBetaEnrollmentController::~PVBetaEnrollmentController() {
    *m_alive = false;
    // Deleted by hand, as a QPointer does not own its object. If a base window has already
    // destroyed the sheet, the pointer is null and the delete does nothing.
    delete m_window.data();
}

void PVBetaEnrollmentController::windowDidLoad() {
    auto* sheet = new EnrollmentSheet;
    sheet->onEscape = [this] { pressedNo(); };
    m_window = sheet;
    m_window->setObjectName("PVBetaEnrollmentWindow");
    m_window->setWindowFlag(Qt::Sheet);
    m_window->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    m_titleLabel = new QLabel(text("BETA_ENROLLMENT_TITLE"), m_window);
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    m_titleLabel->setFont(bold);
    m_titleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);

    m_descriptionLabel = new QLabel(text("BETA_ENROLLMENT_DESCRIPTION"), m_window);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    m_descriptionLabel->setWordWrap(true);
    layout->addWidget(m_descriptionLabel);

    // The further information lies within the sheet, as this computer may have no network.
    m_learnMoreLinkButton =
        new QPushButton(text("BETA_ENROLLMENT_LEARN_MORE_BUTTON_TITLE"), m_window);
    m_learnMoreLinkButton->setFlat(true);
    m_learnMoreLinkButton->setCursor(Qt::PointingHandCursor);
    m_learnMoreLinkButton->setStyleSheet("QPushButton { color: palette(link); text-align: left; }");
    m_learnMoreText = new QLabel(text("BETA_ENROLLMENT_LEARN_MORE_TEXT"), m_window);
    m_learnMoreText->setTextFormat(Qt::PlainText);
    m_learnMoreText->setWordWrap(true);
    m_learnMoreText->hide();
    QObject::connect(m_learnMoreLinkButton, &QPushButton::clicked, m_window, [this] {
        m_learnMoreText->setVisible(!m_learnMoreText->isVisible());
        // Makes room for the text when it appears and takes the room back when it goes.
        m_window->adjustSize();
    });
    layout->addWidget(m_learnMoreLinkButton, 0, Qt::AlignLeft);
    layout->addWidget(m_learnMoreText);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_noButton = new QPushButton(text("WELCOME_BUTTON_SKIP_MIGRATION"), m_window);
    m_yesButton = new QPushButton(text("BUTTON_CONTINUE"), m_window);
    // Return presses this button, so agreeing is the default answer.
    m_yesButton->setDefault(true);
    buttons->addWidget(m_noButton);
    buttons->addWidget(m_yesButton);
    layout->addLayout(buttons);
    QObject::connect(m_noButton, &QPushButton::clicked, m_window, [this] { pressedNo(); });
    QObject::connect(m_yesButton, &QPushButton::clicked, m_window, [this] { pressedYes(); });
    m_window->setMinimumWidth(420);
    m_window->setMaximumWidth(520);
    m_yesButton->setFocus();
}

bool PVBetaEnrollmentController::shouldEnrollCurrentSystemIntoBetaToMatchSourceProgram(
    std::int64_t sourceProgram) const {
    const std::int64_t current = BetaProgram::shared()->currentSeedProgram(Path("/"));
    if (current != BetaProgram::none)
        PVLogging::info(
            "[Beta Program enrollment]: Current Target is enrolled in Beta Program [{}]", current);
    // True only when the source has a programme and this computer is in another one or in none.
    // Where neither value is none, source 7 and current 5 need the sheet, while 7 and 7 do not.
    const bool needed = sourceProgram != BetaProgram::none && sourceProgram != current;
    if (!needed) {
        const auto status = sourceProgram != BetaProgram::none
                                ? PVBetaReEnrollmentStatus::TargetAlreadyInSourceProgram
                                : PVBetaReEnrollmentStatus::SourceNotInBetaProgram;
        // Only the status is captured, so the report does not need the controller to live on.
        Queue::global().async([status] { report(status); });
    }
    return needed;
}

void PVBetaEnrollmentController::showSheet(QWidget* baseWindow, const std::string& sourceName,
                                           std::int64_t sourceBetaProgram, bool isCompulsory,
                                           ResultBlock resultBlock) {
    // The shared flag outlives the controller and tells this later turn whether `this` may still
    // be used, so it is read before any member. The base window is held by a QPointer because it
    // too may go before this runs.
    Queue::main().async([this, alive = m_alive, baseWindow = QPointer<QWidget>(baseWindow),
                         sourceName, sourceBetaProgram, isCompulsory,
                         resultBlock = std::move(resultBlock)]() mutable {
        if (!*alive)
            return;
        // A base window that went took the sheet with it.
        if (!m_window)
            windowDidLoad();
        PVLogging::info("Alert [Beta Program enrollment]: Presenting for Source [{} | Program: {}] "
                        "- Target to enroll [{}]",
                        sourceName, sourceBetaProgram, isCompulsory ? "Compulsory" : "Optional");
        // Set at every showing: the same sheet serves both kinds.
        m_noButton->setText(text(isCompulsory ? "BETA_ENROLLMENT_CHANGE_SOURCE_BUTTON_TITLE"
                                              : "WELCOME_BUTTON_SKIP_MIGRATION"));
        m_baseWindow = baseWindow;
        m_sourceBetaProgram = sourceBetaProgram;
        m_resultBlock = std::move(resultBlock);
        m_learnMoreText->hide();
        if (baseWindow) {
            // Reparenting hides a widget, hence the show() below. The flags are passed along
            // because setParent() without them clears the window flags and would make the sheet a
            // plain child inside the window.
            m_window->setParent(baseWindow->window(), m_window->windowFlags() | Qt::Sheet);
            m_window->setWindowModality(Qt::WindowModal);
        }
        m_window->adjustSize();
        m_window->show();
        m_yesButton->setFocus();
    });
}

void PVBetaEnrollmentController::pressedYes() {
    // Copied to a local so that the background job uses no member, which a later showing could
    // change.
    const std::int64_t program = m_sourceBetaProgram;
    PVLogging::info(
        "Alert [Beta Program enrollment]: User opted into enrolling Target in Beta Program [{}].",
        program);
    Queue::global().async([program] {
        report(PVBetaReEnrollmentStatus::UserEnrolled);
        const bool enrolled = PVUtilities_Client::create()->enrollIntoBetaProgram(program);
        PVLogging::info("[Beta Program enrollment]: {} enrolled Target in Beta Program [{}].",
                        enrolled ? "Successfully" : "Unsuccessfully", program);
    });
    endSheet(true);
}

void PVBetaEnrollmentController::pressedNo() {
    PVLogging::info(
        "Alert [Beta Program enrollment]: User opted out of enrolling Target in Beta Program [{}].",
        m_sourceBetaProgram);
    Queue::global().async([] { report(PVBetaReEnrollmentStatus::UserDeclined); });
    endSheet(false);
}

void PVBetaEnrollmentController::endSheet(bool agreed) {
    m_window->hide();
    // The block leaves the member before it runs, so a second press finds nothing to call and the
    // answer is given only once.
    if (ResultBlock block = std::exchange(m_resultBlock, {}))
        block(agreed);
}

} // namespace portavo
