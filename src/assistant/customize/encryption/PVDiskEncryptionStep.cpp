#include "assistant/customize/encryption/PVDiskEncryptionStep.h"

#include "assistant/customize/PVSelectedUsers.h"
#include "assistant/customize/encryption/PVFDEManagementViewController.h"
#include "platform/base/text/Text.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVUser_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

std::string namesOf(const PVSystem::Users& users) {
    std::vector<std::string> names;
    for (const auto& user : users)
        names.push_back(user->name());
    return "(" + text::join(names, ", ") + ")";
}

} // namespace

PVDiskEncryptionStep::PVDiskEncryptionStep()
    : m_sheet(std::make_unique<PVFDEManagementViewController>()) {}

PVDiskEncryptionStep::~PVDiskEncryptionStep() = default;

void PVDiskEncryptionStep::showCryptwellManagementIfNeeded(
    const std::shared_ptr<PVCustomizeTree_Client>& tree, bool simpleMode, QWidget* window,
    const Submission& submission) {
    const auto selected = tree ? PVSelectedUsers::of(*tree) : PVSelectedUsers::Users{};
    PVSelectedUsers::Users realUsers;
    for (const auto& user : selected) {
        if (!PVSelectedUsers::hasHomeUnderDev(*user))
            realUsers.push_back(user);
    }
    auto submit = [submission] {
        if (submission.submit)
            submission.submit();
    };

    // This computer, not the tree's target, which an override may have moved elsewhere.
    const auto volume =
        std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(PVSystem_Client::currentSystem());
    const auto admins = volume ? volume->filteredSecureTokenAdminUsers() : std::nullopt;
    const bool tokenAdminsExist = admins && !admins->empty();

    if (realUsers.empty()) {
        if (selected.empty()) {
            PVLogging::info("FDE Offer: 0 Users found");
            submit();
            return;
        }
        PVLogging::info("FDE Offer: O users found, {} sharingOnly users found", selected.size());
        // Accounts that only share files need no token where the disk is not encrypted and
        // nobody holds one: the sheet would ask for a disk password that is always refused.
        if (!volume || (!volume->isCryptwell() && !tokenAdminsExist)) {
            submit();
            return;
        }
        showSheet({}, true, simpleMode, window, submit);
        return;
    }

    if (targetCanBecomeFDE) {
        if (realUsers.size() > 1) {
            std::vector<std::string> names;
            for (const auto& user : realUsers)
                names.push_back(user->displayName());
            PVLogging::info("FDE Offer: More than one user, not offering. ({})",
                            text::join(names, ", "));
            submit();
            return;
        }
        const auto& user = realUsers.front();
        if (!user->SkyvaleName() || !fdeConvertHandler) {
            PVLogging::info("FDE Offer: Not logged into Skyvale, not offering FDE.");
            submit();
            return;
        }
        fdeConvertHandler(user, [submission](bool convert, std::optional<std::string> userName,
                                             std::optional<std::string> password,
                                             std::optional<Dictionary> bag) {
            if (submission.submitWithConversion)
                submission.submitWithConversion(convert, std::move(userName), std::move(password),
                                                std::move(bag));
        });
        return;
    }

    PVLogging::info("FDE Offer: Client forbade FDE Upsell");
    if (!volume) {
        submit();
        return;
    }
    const auto migratable = volume->filteredUsers(PVSystem::migratableUsersFilter());
    const auto signedUsers = volume->filteredUsers(PVSystem::fdeSignedUsersFilter());
    PVLogging::info(
        "FDE Offer: Target CWL = {} | MigratableUsers = {} | AdminsWithST = {} | FDESignedUsers "
        "= {}",
        volume->isCryptwell() ? 1 : 0, namesOf(migratable),
        namesOf(admins.value_or(PVSystem::Users{})), namesOf(signedUsers));
    if (volume->isCryptwell() || tokenAdminsExist)
        showSheet(std::move(realUsers), tokenAdminsExist, simpleMode, window, submit);
    else
        submit();
}

void PVDiskEncryptionStep::showSheet(std::vector<std::shared_ptr<PVUser_Client>> users,
                                     bool tokenOnly, bool simpleMode, QWidget* window,
                                     std::function<void()> submit) {
    m_sheet->simpleMode = simpleMode;
    m_sheet->tokenOnlyMode = tokenOnly;
    m_sheet->showForIncomingUsers(std::move(users), window, std::move(submit));
}

} // namespace portavo
