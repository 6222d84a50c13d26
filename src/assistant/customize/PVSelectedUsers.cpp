/*
 * Reads the selected user objects out of the customize tree's rows and answers two questions about
 * such a user. A missing user node gives an empty list.
 */
#include "assistant/customize/PVSelectedUsers.h"

#include "service/client/tree/PVCustomizeTree_Client.h"

namespace portavo::PVSelectedUsers {

Users of(const PVCustomizeTree_Client& tree) {
    Users users;
    const auto container = tree.appropriateUserNode();
    if (!container)
        return users;
    for (const auto& row : container->childNodesCopy()) {
        if (row->type.get() != PVCustomizeTreeNodeType::User ||
            row->userSelected.get() == PVCustomizeTreeNodeState::Off)
            continue;
        const auto object = row->representedObject.get();
        // A row that holds another kind of object, or a null user, is skipped, so callers can
        // dereference each entry.
        if (const auto* user = std::get_if<std::shared_ptr<PVUser_Client>>(&object); user && *user)
            users.push_back(*user);
    }
    return users;
}

bool hasHomeUnderDev(const PVUser_Client& user) {
    const auto home = user.relativeHomeDir();
    // With the closing slash, "/dev/null" matches and "/device/x" does not; no home gives false.
    return home && home->string().starts_with("/dev/");
}

bool isOrWillBeAdmin(const PVUser_Client& user) {
    return user.isAdminUser() || user.shouldPromoteToAdmin();
}

} // namespace portavo::PVSelectedUsers
