#include "assistant/PVCreateIAUser.h"

#include "accounts/PVMigrateUserToolboxError.h"
#include "accounts/SetupAdministrator.h"
#include "assistant/PVPasswordPanel.h"
#include "assistant/PVWelcomeController.h"
#include "assistant/PVWelcomeView.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "platform/base/values/PropertyList.h"
#include "platform/directory/AccountAdministration.h"
#include "platform/directory/InstallerUser.h"
#include "platform/files/Files.h"
#include "platform/security/LocalAuthentication.h"
#include "utils/PVLogging.h"

#include <QWidget>

namespace portavo {
namespace {

using Code = PVCannotUseMachineToMigrateErrorCode;

Error failure(Code code, std::string description) {
    return Error(PVCannotUseMachineToMigrateErrorDomain, code, std::move(description));
}

std::optional<std::string> stringFor(const Dictionary& description, std::string_view key) {
    const auto found = description.find(key);
    if (found == description.end())
        return std::nullopt;
    return found->second.asString();
}

/// The account's id, unless it is missing or root's.
std::optional<std::uint32_t> idOf(const std::optional<std::string>& name) {
    if (!name)
        return std::nullopt;
    const auto user = AccountAdministration::shared()->findUser(*name);
    if (!user || user->uid == 0)
        return std::nullopt;
    return user->uid;
}

} // namespace

std::shared_ptr<PVCreateIAUser> PVCreateIAUser::create(std::weak_ptr<PVWelcomeController> parent) {
    return std::shared_ptr<PVCreateIAUser>(new PVCreateIAUser(std::move(parent)));
}

PVCreateIAUser::PVCreateIAUser(std::weak_ptr<PVWelcomeController> parent)
    : m_parentController(std::move(parent)) {
    const Path file(std::string{PVIAUserQuinvoSetupAdminPath});
    m_iaPlistExists = files::exists(file);
    if (m_iaPlistExists) {
        if (const auto description = plist::readDictionary(file);
            description && !description->empty()) {
            m_shortName = stringFor(*description, PVIAUserQuinvoSetupAdminPlistKeyShortName);
            m_fullName = stringFor(*description, PVIAUserQuinvoSetupAdminPlistKeyFullName);
        }
    }
    m_zkCtx = LocalAuthentication::shared()->createContext();
}

PVCreateIAUser::~PVCreateIAUser() {
    clearPassword();
}

bool PVCreateIAUser::shouldRequestIAUserCredentials() const {
    const bool installUserExists = directory::installerUser::exists();
    PVLogging::info("IA User created: {} | Exists: {} | Plist: {}", int(m_iaUserCreated.load()),
                    int(installUserExists), int(m_iaPlistExists));
    if (m_iaUserCreated)
        return false;
    return installUserExists && m_iaPlistExists;
}

std::string PVCreateIAUser::getUserNameToDisplay() const {
    if (m_fullName)
        return *m_fullName;
    if (m_shortName)
        return *m_shortName;
    return "Unknown";
}

void PVCreateIAUser::createIAUserWithCallbackBlock(Callback callback) {
    // The worker holds the controller only while it asks: the controller keeps this object.
    Queue::global().async([self = shared_from_this(), parent = m_parentController.lock(),
                           callback = std::move(callback)]() mutable {
        std::optional<Error> error =
            parent ? self->createIAUser(parent)
                   : std::optional(
                         failure(Code::UserCreationFailed, "IA user creation: Unknown error"));
        // Should the host have let the controller go meanwhile, it ends on the main queue.
        Queue::main().async([parent = std::move(parent)] {});
        if (callback)
            callback(std::move(error));
    });
}

std::optional<Error>
PVCreateIAUser::createIAUser(const std::shared_ptr<PVWelcomeController>& parent) {
    const auto panel = PVPasswordPanel::create([weak = std::weak_ptr(parent)]() -> QWidget* {
        const auto controller = weak.lock();
        return controller ? controller->welcomeView()->view()->window() : nullptr;
    });
    if (!panel)
        return failure(Code::UserCreationFailed,
                       "Password extraction status: Failure [pwd: create failed]");

    PVPasswordPanel::Answer answer =
        panel->requestPassword(localized("INSTRUCTIONS_TO_ENTER_PASSWORD", getUserNameToDisplay()));
    if (answer.status == PVPasswordPanel::userCanceled)
        return failure(Code::PasswordPromptCancelled,
                       fmt::format("Password extraction status: Failure [{}]", "User canceled"));
    if (answer.status != PVPasswordPanel::success)
        return failure(Code::WrongPassword,
                       fmt::format("Password extraction status: Failure [{}]", answer.status));
    if (!text::isUtf8(answer.password))
        return failure(Code::WrongPassword, "Password extraction status: Failure [pwd: nil]");

    {
        const std::scoped_lock locked(m_lock);
        m_password = answer.password;
    }
    // A call that never reached the daemon answers with an error too, and makes no account.
    const std::optional<Error> answered =
        parent->verifyAndCreateIAUserWithPassword(answer.password);
    std::fill(answer.password.begin(), answer.password.end(), '\0');
    if (!answered) {
        m_iaUserCreated = true;
        extractUID();
        return std::nullopt;
    }
    clearPassword();
    if (answered->is(PVMigrateUserToolboxErrorDomain, PVMigrateUserToolboxError::CreationFailed))
        return failure(Code::UserCreationFailed, "User creation status: Failure")
            .causedBy(*answered);
    if (answered->is(PVMigrateUserToolboxErrorDomain,
                     PVMigrateUserToolboxError::PasswordNotVerified))
        return failure(Code::WrongPassword, "Password verification status: Failure")
            .causedBy(*answered);
    PVLogging::error("IA user creation: Unknown error: {}", *answered);
    return failure(Code::UserCreationFailed, "IA user creation: Unknown error").causedBy(*answered);
}

void PVCreateIAUser::extractUID() {
    std::optional<std::uint32_t> found = idOf(m_shortName);
    if (!found)
        found = idOf(m_fullName);
    if (!found)
        return;
    const std::scoped_lock locked(m_lock);
    m_uid = found;
}

std::optional<std::uint32_t> PVCreateIAUser::uid() const {
    const std::scoped_lock locked(m_lock);
    return m_uid;
}

bool PVCreateIAUser::hasPassword() const {
    const std::scoped_lock locked(m_lock);
    return m_password.has_value();
}

void PVCreateIAUser::clearPassword() {
    const std::scoped_lock locked(m_lock);
    if (!m_password)
        return;
    // What the person typed does not linger in freed memory.
    std::fill(m_password->begin(), m_password->end(), '\0');
    m_password.reset();
}

void PVCreateIAUser::storeIAUserCredentialsToMvtUserCredentials() {
    const std::optional<std::uint32_t> user = uid();
    std::optional<Data> externalized;
    {
        const std::scoped_lock locked(m_lock);
        if (m_zkCtx && m_password && user) {
            if (const auto set = m_zkCtx->setCredential(
                    LocalAuthenticationContext::Credential::Password, Data{*m_password});
                !set)
                PVLogging::error("Failed to save credentials on zkCtx: {}", set.error());
            else
                externalized = m_zkCtx->externalizedContext();
        }
    }
    const auto parent = m_parentController.lock();
    if (externalized && parent) {
        PVLogging::info("Retrieved Admin [{}{}]'s credentials from IA user.", *user, "");
        parent->setMvtCredentials(Dictionary{
            {"mvtAuthenticatedAdminUID", Value(std::uint64_t{*user})},
            {"mvtAuthenticatedAdminPassword", Value(std::move(*externalized))},
        });
        return;
    }
    PVLogging::error("Error retrieving mvtAdminCredentials [{}:{}:{}]",
                     user ? std::to_string(*user) : std::string("No UID"),
                     hasPassword() ? "raw pw available" : "No raw pw",
                     externalized ? "ext pw available" : "No ext pw");
}

} // namespace portavo
