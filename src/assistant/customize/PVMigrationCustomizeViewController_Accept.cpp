// The accept sequence: passwords, the standard users' reminder, name conflicts, disk encryption,
// and the submission of the request.

#include "assistant/customize/PVMigrationCustomizeViewController.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/queues/Weakly.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "utils/PVLogging.h"

namespace portavo {

bool PVMigrationCustomizeViewController::pressedSelectButton() {
    if (!collectingPasswords.get()) {
        if (!m_passwordStep) {
            // A view made without it cannot tell which users still need a password: the
            // sequence stops rather than submit accounts without one.
            PVLogging::error("Customization: the password step is not available; not submitting");
            return false;
        }
        if (m_passwordStep->setupPasswordCollection())
            return false;
    }
    if (m_requestReadyToBeSubmitted)
        return true;
    const auto names = m_passwordStep ? m_passwordStep->getStandardUserNamesWeAreMigrating()
                                      : std::vector<std::string>{};
    if (names.empty()) {
        PVLogging::info("Alert_Skipped: Reminder to note down Standard users' passwords");
        proceedToConflictResolution();
    } else {
        m_passwordStep->remindToNoteDownPasswordForStandardUsers(
            names, weakly(this, [this] { proceedToConflictResolution(); }));
    }
    return false;
}

bool PVMigrationCustomizeViewController::pressedBackButton() {
    if (collectingPasswords.get()) {
        collectingPasswords.set(false);
        return false;
    }
    // Nothing else ends the daemon's sizing of this source.
    if (m_customizeClient) {
        if (m_sourceSystem)
            m_customizeClient->cancelSizingForSystem(*m_customizeClient->customizeSystem());
        // Closing the connection on purpose is no lost daemon.
        m_customizeClient->setDelegate({});
    }
    teardownTree();
    m_customizeClient = nullptr;
    return true;
}

void PVMigrationCustomizeViewController::proceedToConflictResolution() {
    if (!m_conflictStep) {
        // Without it a clash with an account of this computer cannot be resolved.
        PVLogging::error("Customization: the name-conflict step is not available; not submitting");
        return;
    }
    m_conflictStep->proceedToConflictResolution(weakly(this, [this](bool cancelled) {
        if (cancelled) {
            m_simpleModeResolveSeen = false;
            return;
        }
        showCryptwellManagementIfNeeded();
    }));
}

void PVMigrationCustomizeViewController::showCryptwellManagementIfNeeded() {
    if (!m_encryptionStep) {
        // Without it the accounts cannot be given what unlocks an encrypted disk.
        PVLogging::error(
            "Customization: the disk-encryption step is not available; not submitting");
        return;
    }
    m_encryptionStep->showCryptwellManagementIfNeeded(
        weakly(this, [this](const std::optional<PVCryptwellSubmission>& submission) {
            if (!submission)
                return;
            submitRequestWithCryptwellConversion(submission->convert, submission->user,
                                                 submission->password, submission->bag);
            if (m_completionHandler)
                m_completionHandler();
        }));
}

std::optional<std::string> PVMigrationCustomizeViewController::encryptionPassword() const {
    return m_encryptionStep ? m_encryptionStep->fdePassword() : std::nullopt;
}

void PVMigrationCustomizeViewController::submitRequest() {
    submitRequestWithCryptwellConversion(false, std::nullopt, encryptionPassword(), std::nullopt);
}

void PVMigrationCustomizeViewController::submitRequestWithCryptwellConversion(
    bool convert, const std::optional<std::string>& user,
    const std::optional<std::string>& password, const std::optional<Dictionary>& bag) {
    const std::scoped_lock lock(m_lock);
    if (!m_didApproveLicensingAgreement) {
        PVLogging::info(
            "Licensing Agreement approval pending - will not auto submit the request to the engine");
        m_requestReadyToBeSubmitted = true;
        return;
    }
    m_requestReadyToBeSubmitted = true;
    const auto tree = this->tree();
    if (!tree || !m_customizeClient) {
        PVLogging::error("Customization: there is no selection to submit");
        return;
    }
    if (m_sourceSystem && m_sourceSystem->systemType() == PVSystemType::Windows)
        m_customizeClient->cancelSizingForSystem(*m_customizeClient->customizeSystem());
    else
        dumpNodeSpaceCalculationsForDebugging(tree->root.get(), 0);

    for (const auto& standard : m_standardUserPasswordList)
        standard->setClearPassword(m_generatedStandardUserPassword);

    const auto request = tree->migrationRequest();
    if (!request) {
        PVLogging::error("Customization: the selection gave no request");
        return;
    }
    request->originatingApplication.set(m_originatingApp);
    if (password && !request->secureTokenUser.get()) {
        request->secureTokenPassword.set(password);
        if (user)
            request->secureTokenUser.set(user);
        PVLogging::info("Request has credentials from existing FDEUser: {} ({})",
                        request->secureTokenUser.get().value_or(""),
                        request->secureTokenPassword.get() ? "Valid password" : "No password");
    }
    if (bag)
        request->skyvaleBag.set(bag);
    request->activateCryptwell.set(convert);
    m_customizeClient->submitRequest(*request);
}

void PVMigrationCustomizeViewController::dumpNodeSpaceCalculationsForDebugging(
    const std::shared_ptr<Node>& node, int depth) const {
    if (!node)
        return;
    const auto size = node->size.get();
    const auto local = node->localNodeSize.get();
    PVLogging::info("Customize Space: {}Node \"{}\" - Selected: {}, Sized: {}, Value: {}/Local "
                    "Value: {}",
                    depth < 2 ? "" : "    Child ", node->name.get(),
                    node->userSelected.get() != PVCustomizeTreeNodeState::Off ? "Yes" : "No",
                    node->sizeIsAvailable.get() ? "Yes" : "No",
                    size ? std::to_string(*size) : std::string("(null)"),
                    local ? std::to_string(*local) : std::string("(null)"));
    for (const auto& child : node->childNodesCopy())
        dumpNodeSpaceCalculationsForDebugging(child, depth + 1);
}

} // namespace portavo
