/*
 * Decides whether the name-conflict sheet is needed for the selected users, and for which of them.
 * It sorts out the users who are not administrators, marks the tree as one-to-one or not, then
 * either calls the completion with false or hands the chosen users to the sheet. The sheet's
 * answer comes back through the same completion.
 */
#include "assistant/customize/conflicts/PVConflictResolution.h"

#include "assistant/customize/PVSelectedUsers.h"
#include "assistant/customize/conflicts/PVConflictResolutionViewController.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVUser_Client.h"
#include "service/client/systems/PVSystem_Client_DLDiskBased.h"
#include "service/client/tree/PVCustomizeTree_Client.h"
#include "utils/PVLogging.h"

namespace portavo {

PVConflictResolution::PVConflictResolution()
    : m_sheet(std::make_unique<PVConflictResolutionViewController>()) {}

PVConflictResolution::~PVConflictResolution() = default;

bool PVConflictResolution::hasAtleastOneSecureTokenHoldingAdmin() {
    const auto volume =
        std::dynamic_pointer_cast<PVSystem_Client_DLDiskBased>(PVSystem_Client::currentSystem());
    // Another kind of system, no list and an empty list all count as no such administrator.
    const auto admins = volume ? volume->filteredSecureTokenAdminUsers() : std::nullopt;
    const bool found = admins && !admins->empty();
    PVLogging::info("AdminsWithST: {}", found ? "Yes" : "No");
    return found;
}

void PVConflictResolution::proceedToConflictResolution(
    const std::shared_ptr<PVCustomizeTree_Client>& tree, bool sufficientSpaceToMigrate,
    QWidget* window, std::function<void(bool cancelled)> ended) {
    PVLogging::info("Customization View: Proceeding to Conflict resolution");
    const auto selected = tree ? PVSelectedUsers::of(*tree) : PVSelectedUsers::Users{};
    // Collected from the whole selection and as the same pointers that the sheet shows, since the
    // sheet looks its current user up here by pointer.
    PVSelectedUsers::Users nonAdmins;
    for (const auto& user : selected) {
        if (!PVSelectedUsers::isOrWillBeAdmin(*user))
            nonAdmins.push_back(user);
    }
    // This computer, not the tree's target, which an override may have moved elsewhere.
    const auto thisComputer = PVSystem_Client::currentSystem();
    const std::size_t local =
        thisComputer ? thisComputer->filteredUsers(PVSystem::migratableUsersFilter()).size() : 0;

    const auto source = tree ? tree->sourceSystem() : nullptr;
    // One-to-one needs a source other than Windows, exactly one selected user, exactly one
    // migratable user here, and a selected user who is or will be an administrator. Two local
    // accounts, or one standard user, make it false.
    const bool oneToOne = source && source->systemType() != PVSystemType::Windows &&
                          selected.size() == 1 && local == 1 && nonAdmins.empty();
    // Set on every pass: a flag left from an earlier pass would let any replacing user take
    // this computer's only account.
    if (tree)
        tree->isOneToOneMigration.set(oneToOne);

    if (selected.empty() || local == 0) {
        if (ended)
            ended(false);
        return;
    }

    PVSelectedUsers::Users shown;
    if (oneToOne) {
        m_simpleModeResolveSeen = true;
        // The lone user is shown even without a name conflict, to choose between keeping both
        // accounts and replacing the local one.
        shown = selected;
    } else {
        for (const auto& user : selected) {
            if (user->userConflictState() != 0)
                shown.push_back(user);
        }
        // With nobody in conflict but too little space, the users set to preserve a conflicted
        // home are shown, as the sheet is where that choice can be changed.
        if (shown.empty() && !sufficientSpaceToMigrate) {
            for (const auto& user : selected) {
                if (user->shouldPreserveConflictedHomeDirectory())
                    shown.push_back(user);
            }
        }
        if (shown.empty()) {
            if (ended)
                ended(false);
            return;
        }
    }
    // The secure-token answer is the sheet's overall permission to replace accounts: without such
    // an administrator it offers no replacement to anyone.
    m_sheet->showForConflictedUsers(std::move(shown), std::move(nonAdmins),
                                    hasAtleastOneSecureTokenHoldingAdmin(), window,
                                    [this, ended = std::move(ended)](bool cancelled) {
                                        if (cancelled)
                                            m_simpleModeResolveSeen = false;
                                        if (ended)
                                            ended(cancelled);
                                    });
}

} // namespace portavo
