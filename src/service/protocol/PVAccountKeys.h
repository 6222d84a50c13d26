#pragma once

#include "service/protocol/PVSystemClass.h"

// The properties that the daemon sends to the mirrors of users and groups, by the name of the
// mirror's class: "PVUser_Client", "PVDralUser_Client", "PVWindowsUser_Client", "PVGroup_Client".

namespace portavo {

PVPropertyKeys interestedDaemonKeys(std::string_view clientClass);
/// Those among them that are left out for a user who is neither migratable nor the superuser.
PVPropertyKeys interestedDaemonKeysLimitedToMigratableUsers(std::string_view clientClass);

} // namespace portavo
