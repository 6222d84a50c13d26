/*
 * Searches for a software update, has it installed and shows how that goes. viewWillAppear() and
 * viewDidAppear() send the creation of the update controller and the search to a global queue; the
 * service answers through the three install callbacks, which pass their work to the main queue
 * with onMain(). The start of an install marks the welcome controller as updating, and an error
 * takes that back before the alert. m_suController is used from several queues and is guarded by
 * m_lock, while the widgets and observations stay on the main queue.
 */
#include "assistant/update/PVUpdateController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantIcons.h"
#include "assistant/PVWelcomeController.h"
#include "assistant/progress/PVMainQueueOwned.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Weakly.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

namespace portavo {
namespace {

/// The bar counts in thousandths, as Qt's bars count in whole numbers.
constexpr int barSteps = 1000;
constexpr std::int64_t insufficientPowerCode = 101;

// The service's list may be empty, and front() on an empty vector is undefined, so the log and the
// error text get a placeholder.
std::string firstProductKey(const std::vector<SoftwareUpdate::Product>& updates) {
    return updates.empty() ? std::string("ProductKey unavailable") : updates.front().productKey;
}

// The cause travels inside the new error, where presentFailureAlertForError() looks for it to
// choose its text.
Error updateError(PVInlineUpdateErrorCode code, std::string description,
                  const std::optional<Error>& cause) {
    const Error error(PVInlineUpdateErrorDomain, code, std::move(description));
    return cause ? error.causedBy(*cause) : error;
}

} // namespace

std::shared_ptr<PVUpdateController>
PVUpdateController::create(std::weak_ptr<PVWelcomeController> parentController) {
    // Its worker tasks may hold it last, and its widgets go only on the main thread.
    auto pane = mainQueueOwned(new PVUpdateController(std::move(parentController)));
    pane->awakeFromLayout();
    return pane;
}

PVUpdateController::PVUpdateController(std::weak_ptr<PVWelcomeController> parentController)
    : PVPaneProtocol(PVPaneIdentifier::Update),
      m_parentController(std::move(parentController)),
      m_view(new QWidget) {
    m_view->setObjectName("PVUpdateView");
}

// The observations end before the widgets that their callbacks write to. m_view is a QPointer, so
// it is null if a parent widget has already destroyed the view, and the delete then does nothing.
// The labels and the bar are children of the view and go with it.
PVUpdateController::~PVUpdateController() {
    m_fractionObservation.end();
    m_descriptionObservation.end();
    delete m_view.data();
}

void PVUpdateController::awakeFromLayout() {
    auto* layout = new QVBoxLayout(m_view);
    layout->setSpacing(12);
    layout->addStretch(1);

    m_imageView = new QLabel(m_view);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setPixmap(assistantPixmap("computer", 128, m_view->devicePixelRatioF()));
    m_imageView->setAccessibleName(QString::fromStdString(localized("MIGRATION_UPDATE_IMAGE")));
    layout->addWidget(m_imageView);

    m_progressTitle = new QLabel(m_view);
    m_progressTitle->setTextFormat(Qt::PlainText);
    m_progressTitle->setAlignment(Qt::AlignCenter);
    m_progressTitle->setWordWrap(true);
    layout->addWidget(m_progressTitle);

    m_progressBar = new QProgressBar(m_view);
    m_progressBar->setTextVisible(false);
    m_progressBar->setAccessibleName(
        QString::fromStdString(localized("MIGRATION_UPDATE_PROGRESS")));
    layout->addWidget(m_progressBar);

    m_progressDetail = new QLabel(m_view);
    m_progressDetail->setTextFormat(Qt::PlainText);
    m_progressDetail->setAlignment(Qt::AlignCenter);
    m_progressDetail->setWordWrap(true);
    layout->addWidget(m_progressDetail);
    layout->addStretch(2);
}

void PVUpdateController::viewWillAppear() {
    updatePaneStory(" | View appearing");
    // Creates the update controller ahead of the search and off the main queue. The result can be
    // dropped here because suController() keeps it in the member.
    Queue::global().async(weakly(this, [this] { (void)suController(); }));
    m_progressIsIndeterminate = true;
    // A range from 0 to 0 makes Qt show a busy bar without a value, until
    // installDidBeginForUpdates() sets a real range.
    m_progressBar->setRange(0, 0);
    m_progressTitle->setText(QString::fromStdString(localized("MIGRATION_UPDATE_FINDING")));
}

void PVUpdateController::viewDidAppear() {
    if (const auto parent = m_parentController.lock())
        parent->updateWindowIdentifierWithPaneID(PVPaneIdentifier::Update);
    // findAndInstall() waits for the main queue with sync(), so running it on that queue would
    // block for ever.
    Queue::global().async(weakly(this, [this] { findAndInstall(); }));
}

// The observations end before the progress they watch is let go. A search still running holds its
// own pointer to the update controller and is not cut off by the reset.
void PVUpdateController::exitingThisPane() {
    updatePaneStory(" | Exiting");
    m_fractionObservation.end();
    m_descriptionObservation.end();
    m_installProgress.reset();
    const std::lock_guard hold(m_lock);
    m_suController.reset();
}

// Makes the controller on first use. The lock covers the test and the creation together, so the
// tasks from viewWillAppear() and viewDidAppear() get the same one, whichever comes first.
std::shared_ptr<SoftwareUpdate::Controller> PVUpdateController::suController() const {
    const std::lock_guard hold(m_lock);
    if (!m_suController) {
        // The method is const, but the first call has to fill the member and hand out a non-const
        // delegate. The delegate is passed as a weak pointer, since the pane owns the controller.
        auto* self = const_cast<PVUpdateController*>(this);
        self->m_suController = SoftwareUpdate::shared()->createController(self->weak_from_this());
    }
    return m_suController;
}

void PVUpdateController::onMain(std::function<void(PVUpdateController&)> work) {
    Queue::main().async(weakly(this, [this, work = std::move(work)] { work(*this); }));
}

// The search and the install

void PVUpdateController::findAndInstall() {
    PVLogging::info("Finding a minor software update now.");
    // This local pointer keeps the controller alive to the end of the method, even if
    // exitingThisPane() resets the member meanwhile.
    const auto controller = suController();
    const Result<std::vector<SoftwareUpdate::Product>> products =
        controller->migrationEligibleProducts();
    // A failed search and an empty result share one error code; a cause is attached for the failed
    // search alone.
    if (!products || products->empty()) {
        const Error error = updateError(PVInlineUpdateErrorCode::NoMinorUpdateFound,
                                        "Failed to find a minor software update",
                                        products ? std::nullopt : std::optional(products.error()));
        onMain([error](PVUpdateController& pane) { pane.presentFailureAlertForError(error); });
        return;
    }

    // The welcome controller lives on the main queue, which never waits for this one.
    const auto [credentials, fromOndra] = Queue::main().sync([&] {
        const auto parent = m_parentController.lock();
        return std::pair(parent ? parent->mvtCredentials() : std::nullopt,
                         parent && parent->isOriginatingAppOndra());
    });
    SoftwareUpdate::InstallOptions options;
    if (credentials) {
        // Without an unsigned number under this key the user ID is not set here, and the install
        // is still started.
        if (const auto uid = lookUp(*credentials, "mvtAuthenticatedAdminUID").asUnsigned())
            options.userID = static_cast<std::uint32_t>(*uid);
    }
    const SoftwareUpdate::Product& product = products->front();
    PVLogging::info(
        "Found minor software update: {}. Kicking off install for admin [{}] - Originating app "
        "[{}]",
        product.productKey, options.userID ? std::to_string(*options.userID) : "None",
        fromOndra ? "Ondra" : "Movanti");
    controller->startInstallingOndraUpdateWithProduct(product, options);
}

void PVUpdateController::installDidBeginForUpdates(
    const std::vector<SoftwareUpdate::Product>& updates,
    std::shared_ptr<SoftwareUpdate::InstallProgress> progress) {
    PVLogging::info("Installing minor software update: {}", firstProductKey(updates));
    // The log line above is written on the calling thread; all that touches the pane waits for the
    // main queue.
    onMain([progress = std::move(progress)](PVUpdateController& pane) {
        pane.m_progressIsIndeterminate = false;
        pane.m_progressTitle->setText(
            QString::fromStdString(localized("MIGRATION_UPDATE_DOWNLOADING_AND_INSTALLING")));
        pane.m_progressBar->setRange(0, barSteps);
        // The present values are shown before observing starts, so the pane does not depend on a
        // first change. A fraction of 0.375 gives 375 of 1000 steps; the cast cuts off the rest,
        // so 0.9996 shows as 999.
        pane.m_progressBar->setValue(
            static_cast<int>(progress->fractionCompleted.get() * barSteps));
        pane.setProgressMessage(progress->localizedAdditionalDescription.get());

        pane.m_installProgress = progress;
        // The pane holds the progress, and the progress holds these callbacks. A strong pointer in
        // them would close a ring that keeps the pane alive.
        const std::weak_ptr<PVUpdateController> weak = pane.weak_from_this();
        pane.m_fractionObservation =
            progress->fractionCompleted.observe([weak](const double& fraction) {
                if (const auto shown = weak.lock()) {
                    // The fraction is captured by value, because the reference may be gone by the
                    // time the main queue runs this.
                    shown->onMain([fraction](PVUpdateController& on) {
                        on.m_progressBar->setValue(static_cast<int>(fraction * barSteps));
                    });
                }
            });
        pane.m_descriptionObservation =
            progress->localizedAdditionalDescription.observe([weak](const std::string& text) {
                if (const auto shown = weak.lock())
                    shown->onMain([text](PVUpdateController& on) { on.setProgressMessage(text); });
            });
        pane.prepareForInstall();
    });
}

void PVUpdateController::installDidFinishSuccessfullyForUpdates(
    const std::vector<SoftwareUpdate::Product>& updates) {
    PVLogging::info("Installed minor software update: {}. Will auto-restart.",
                    firstProductKey(updates));
    // Nothing is undone here: the updating flag and the cookies stay as prepareForInstall() left
    // them, for the restart.
    onMain([](PVUpdateController& pane) {
        pane.m_progressTitle->setText(
            QString::fromStdString(localized("MIGRATION_UPDATE_RESTARTING")));
    });
}

void PVUpdateController::installDidFinishWithError(
    const std::optional<Error>& error, const std::vector<SoftwareUpdate::Product>& updates) {
    const Error failure = updateError(
        PVInlineUpdateErrorCode::InstallFailed,
        fmt::format("Failed to perform a minor software update: {}", firstProductKey(updates)),
        error);
    onMain([failure](PVUpdateController& pane) {
        // The preparations are taken back first, so the welcome controller is no longer marked as
        // updating when the user dismisses the alert.
        pane.unprepareForInstall();
        pane.presentFailureAlertForError(failure);
    });
}

void PVUpdateController::prepareForInstall() {
    PVLogging::info("Preparing ondra for install preemptively");
    if (const auto parent = m_parentController.lock()) {
        // A daemon that goes away during the install is then no crash.
        parent->setIsUpdating(true);
        parent->writeCookiesBeforeUpdating();
    }
}

// Reverses both steps of prepareForInstall(); a step added to one needs its counterpart in the
// other.
void PVUpdateController::unprepareForInstall() {
    PVLogging::info("Unpreparing ondra for install");
    if (const auto parent = m_parentController.lock()) {
        parent->setIsUpdating(false);
        parent->revertCookiesWrittenPreemptivelyBeforeUpdating();
    }
}

void PVUpdateController::setProgressMessage(std::string message) {
    m_progressMessage = std::move(message);
    m_progressDetail->setText(QString::fromStdString(m_progressMessage));
}

// The failure

void PVUpdateController::presentFailureAlertForError(const Error& error) {
    PVLogging::error("Minor Software Update Error: {}", error.description());
    updatePaneStory(" | Alert shown");
    const Error* cause = error.underlying();
    // The cause is looked at first, as it says more than the code around it. InstallFailed with a
    // cause of code 101 gives the power text; InstallFailed with another cause, or none, gives the
    // general update text.
    const char* text =
        cause && cause->code() == insufficientPowerCode
            ? "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_INSUFFICIENT_POWER"
        : error.code() == std::to_underlying(PVInlineUpdateErrorCode::InstallFailed)
            ? "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_UPDATE_FAILED_GENERIC"
        : error.code() == std::to_underlying(PVInlineUpdateErrorCode::NoMinorUpdateFound)
            ? "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_SCAN_FAILED_GENERIC"
            : "MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_DESCRIPTION_GENERIC";
    PVAlert::showSheet(m_view ? m_view->window() : nullptr,
                       {.message = localized("MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_TITLE"),
                        .informativeText = localized(text),
                        .buttons = {localized("MIGRATION_UPDATE_SYSTEM_FAILURE_DIALOG_OK_BUTTON")},
                        .style = PVAlert::Style::Critical},
                       [weak = weak_from_this()](int) {
                           // The sheet may outlive the pane, hence the weak pointer. The index of
                           // the button is ignored, as there is just one.
                           const auto pane = weak.lock();
                           if (!pane)
                               return;
                           pane->updatePaneStory(" | Alert dismissed");
                           if (const auto parent = pane->m_parentController.lock())
                               parent->autoPressedLeftButton();
                       });
}

} // namespace portavo
