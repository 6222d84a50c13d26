#include "assistant/PVWelcomeController.h"

#include "assistant/PVAlert.h"
#include "assistant/PVAssistantText.h"
#include "assistant/PVWelcomeView.h"
#include "platform/base/queues/MainQueue.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Weakly.h"
#include "platform/security/KeyBag.h"
#include "platform/system/power/Power.h"
#include "platform/system/root/ServerInformation.h"
#include "service/client/PVMigrationFrom_Client.h"
#include "service/client/PVUtilities_Client.h"
#include "utils/PVLogging.h"

#include <QMessageBox>
#include <QWidget>

namespace portavo {
namespace {

using Code = PVCannotUseMachineToMigrateErrorCode;

struct AlertTexts {
    std::string_view title;
    std::string_view text;
};

std::optional<AlertTexts> alertTextsOf(Code code) {
    switch (code) {
    case Code::ServerInUse:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE", "SOURCE_HAS_SERVER_IN_USE_ERROR_DESCRIPTION"};
    case Code::InvalidTXTRecord:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE",
                          "SOURCE_HAS_INVALID_TXT_RECORD_ERROR_DESCRIPTION"};
    case Code::MissingAdminCredentials:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE",
                          "SOURCE_COULD_NOT_RETRIEVE_ADMIN_CREDENTIALS_ERROR_DESCRIPTION"};
    case Code::UnlockFailed:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE", "SYSTEM_FAILED_TO_UNLOCK_ERROR_DESCRIPTION"};
    case Code::WrongPassword:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE", "ERROR_WRONG_PASSWORD"};
    case Code::UserCreationFailed:
        return AlertTexts{"SOURCE_HAS_ERROR_TITLE", "ERROR_USER_CREATION_FAILED"};
    case Code::EngineNotIdle:
        return AlertTexts{"MIGRATION_STARTUP_FAIL_TITLE",
                          "MIGRATION_STARTUP_FAIL_DESC_ENGINE_STATE_NOT_IDLE"};
    case Code::None:
    case Code::LockFailed:
    case Code::PasswordPromptCancelled:
        break;
    }
    return std::nullopt;
}

Error cannotUseError(Code code, std::string description) {
    return Error(std::string(PVCannotUseMachineToMigrateErrorDomain),
                 static_cast<std::int64_t>(code), std::move(description));
}

std::uint64_t codeNumber(Code code) {
    return static_cast<std::uint64_t>(code);
}

} // namespace

// Whether this computer can serve as a source

void PVWelcomeController::setErrorIfDralCannotBeASource() {
    const Path root("/");
    if (serverInformation::isServerVolume(root) && serverInformation::isConfigured(root)) {
        m_cannotStartMigrationError->store(Code::ServerInUse);
        return;
    }
    // The answer is written from the worker: a Continue pressed meanwhile goes by what is known.
    // The worker holds the answer alone, never the controller, which must end on the main queue.
    Queue::global().async([error = m_cannotStartMigrationError] {
        if (!PVMigrationFrom_Client::create()->canGenerateValidTXTRecord())
            error->store(Code::InvalidTXTRecord);
    });
}

void PVWelcomeController::displayAlertOwingTo(Code code) {
    PVLogging::error("Welcome Pane: Will display alert for {}", codeNumber(code));
    const auto texts = alertTextsOf(code);
    if (!texts) {
        PVLogging::error("Welcome Pane: ERROR: requested to display alert for {}",
                         codeNumber(code));
        return;
    }
    PVAlert::showSheet(welcomeView()->view()->window(),
                       {.message = localized(texts->title),
                        .informativeText = localized(texts->text),
                        .buttons = {localized("INELIGIBLE_DIALOG_OK_BUTTON")},
                        .escape = PVAlert::Escape::PressesButton});
}

// Power

void PVWelcomeController::proceedFromWelcomePane() {
    if (m_bypassWarningAboutACPower || Power::shared()->isRunningOnACPower()) {
        proceedToNextPane();
        return;
    }
    m_paneStory += " | P.A. [shown]";
    m_acPowerAlert =
        PVAlert::showSheet(welcomeView()->view()->window(),
                           {.message = localized("POWER_WARNING_TITLE"),
                            .informativeText = localized("POWER_WARNING_DESCRIPTION"),
                            .buttons = {localized("BUTTON_CONTINUE"), localized("BUTTON_CANCEL")},
                            .style = PVAlert::Style::Warning,
                            .escape = PVAlert::Escape::PressesButton,
                            .escapeButton = PVAlert::firstButton + 1},
                           weakly(this, [this](int answer) {
                               if (answer == PVAlert::firstButton) {
                                   m_paneStory += " | P.A.A. [ignored and continued]";
                                   m_bypassWarningAboutACPower = true;
                                   stopObservingPowerSource();
                                   proceedToNextPane();
                               } else {
                                   m_paneStory += " | P.A.A. [canceled]";
                                   stopObservingPowerSource();
                               }
                           }));
    startObservingPowerSource();
}

void PVWelcomeController::startObservingPowerSource() {
    if (m_powerRunLoopSource)
        return;
    m_powerRunLoopSource = Power::shared()->observePowerSource(weakly(this, [this](bool onAC) {
        if (!onAC)
            return;
        stopObservingPowerSource();
        Queue::main().async(weakly(this, [this] { connectedToACPower(); }));
    }));
}

void PVWelcomeController::stopObservingPowerSource() {
    m_powerRunLoopSource.reset();
}

void PVWelcomeController::connectedToACPower() {
    PVAlert::dismiss(m_acPowerAlert);
    m_paneStory += " | P.A.A [Power source detected, alert autodismissed]";
    proceedToNextPane();
}

// The volume key bag

bool PVWelcomeController::supportsPerOSKeys() const {
    return KeyBag::shared()->isFormattedForContentProtection();
}

void PVWelcomeController::unlockSystemAndProceed() {
    if (!supportsPerOSKeys()) {
        PVLogging::info("Skipping unlocking as pok isn't supported.");
        proceedFromWelcomePane();
        return;
    }
    m_displayedUnlockTimedOutError = false;
    if (m_systemIsUnlocked->load()) {
        PVLogging::info("Warning: Not attempting to unlock system as it is already unlocked.");
        proceedFromWelcomePane();
        return;
    }
    PVLogging::info("Attempting to unlock system.");
    const Dictionary* credentials = m_mvtCredentials ? &*m_mvtCredentials : nullptr;
    const auto uidValue =
        credentials ? credentials->find("mvtAuthenticatedAdminUID") : Dictionary::const_iterator();
    const auto contextValue = credentials ? credentials->find("mvtAuthenticatedAdminPassword")
                                          : Dictionary::const_iterator();
    const bool hasUID = credentials && uidValue != credentials->end();
    const bool hasContext = credentials && contextValue != credentials->end();
    if (!hasUID && !hasContext) {
        const Error error = cannotUseError(
            Code::MissingAdminCredentials,
            fmt::format("Missing MVT admin credentials [UID: {} | {}]", "(null)", "No pwd"));
        PVLogging::error("Unlock status: Failure [{}]", error.description());
        displayAlertOwingTo(Code::MissingAdminCredentials);
        return;
    }
    const auto uid =
        hasUID ? static_cast<std::uint32_t>(uidValue->second.asUnsigned().value_or(0)) : 0;
    const Data context = hasContext ? contextValue->second.asData().value_or(Data{}) : Data{};

    // The worker only posts to the main queue, which waits for it below.
    const auto finished = std::make_shared<Event>();
    Queue::global().async(
        [weak = weak_from_this(), unlocked = m_systemIsUnlocked, finished, uid, context] {
            const std::int32_t status =
                PVUtilities_Client::create()->unlockVolumeKeybagForUID(uid, context);
            if (status == 0) {
                unlocked->store(true);
                PVLogging::info("Unlock status: Success.");
            } else {
                const Error error = cannotUseError(
                    Code::UnlockFailed, fmt::format("Unlock failed with status [{}]", status));
                PVLogging::error("Unlock status: Failure [{}]", error.description());
            }
            finished->set();
            Queue::main().async([weak, status] {
                const auto self = weak.lock();
                if (!self)
                    return;
                if (status == 0)
                    self->proceedFromWelcomePane();
                else if (!self->m_displayedUnlockTimedOutError)
                    self->displayAlertOwingTo(Code::UnlockFailed);
            });
        });
    if (finished->waitFor(unlockLimit))
        return;
    m_displayedUnlockTimedOutError = true;
    const Error error = cannotUseError(Code::UnlockFailed, "Unlock timed out");
    PVLogging::error("Unlock status: Failure [{}]", error.description());
    displayAlertOwingTo(Code::UnlockFailed);
}

void PVWelcomeController::lockSystem() {
    if (!supportsPerOSKeys()) {
        PVLogging::info("Skipping locking as pok isn't supported.");
        return;
    }
    if (!m_systemIsUnlocked->load()) {
        PVLogging::info("Warning: Not attempting to lock system as it is already locked.");
        return;
    }
    PVLogging::info("Attempting to lock system.");
    const auto uidValue = m_mvtCredentials ? m_mvtCredentials->find("mvtAuthenticatedAdminUID")
                                           : Dictionary::const_iterator();
    if (!m_mvtCredentials || uidValue == m_mvtCredentials->end()) {
        const Error error = cannotUseError(Code::MissingAdminCredentials,
                                           "Missing MVT admin credentials [UID: (null)]");
        PVLogging::error("Warning: Lock status: Failure [{}]", error.description());
        return;
    }
    const auto uid = static_cast<std::uint32_t>(uidValue->second.asUnsigned().value_or(0));
    Queue::global().async([unlocked = m_systemIsUnlocked, uid] {
        const std::int32_t status = PVUtilities_Client::create()->lockVolumeKeybagForUID(uid);
        if (status == 0) {
            unlocked->store(false);
            PVLogging::info("Lock status: Success");
            return;
        }
        const Error error =
            cannotUseError(Code::LockFailed, fmt::format("Lock failed with status [{}]", status));
        PVLogging::error("Warning: Lock status: Failure [{}]", error.description());
    });
}

// The setup application

void PVWelcomeController::ondraWillTransitionTo(std::string_view nextPane) {
    m_paneStory += fmt::format(" | Ondra is proceeding to {}", nextPane);
    PVLogging::info("{}", description());
}

} // namespace portavo
