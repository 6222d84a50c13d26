#include "service/daemon/PVDaemonPeer.h"

#include "platform/directory/AccountAdministration.h"

#include <algorithm>

namespace portavo {

bool PVDaemonPeer::isSetupAccount(std::uint32_t effectiveUserId) {
    const auto users = AccountAdministration::shared()->localUsers();
    return std::ranges::any_of(users, [&](const LocalUser& user) {
        return user.name == setupAccountName && user.uid == effectiveUserId;
    });
}

bool PVDaemonPeer::isPrivileged(std::uint32_t effectiveUserId) {
    return effectiveUserId == 0 || isSetupAccount(effectiveUserId);
}

} // namespace portavo
