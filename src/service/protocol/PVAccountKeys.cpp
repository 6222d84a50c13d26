/*
 * Chooses by the name of a mirror's class which account properties the daemon sends, and which of
 * those are held back for some users. The names are compared exactly.
 */
#include "service/protocol/PVAccountKeys.h"

namespace portavo {

PVPropertyKeys interestedDaemonKeys(std::string_view clientClass) {
    if (clientClass == "PVDralUser_Client") {
        return {"uid",
                "gid",
                "UUID",
                "fullName",
                "name",
                "SkyvaleName",
                "SkyvaleNames",
                "SkyvaleIdentifiers",
                "accountPicture",
                "cryptwell",
                "portableHomeUser",
                "isAdminUser",
                "isRoleUser",
                "isSecureTokenAuth",
                "dontNeedToCopyUserHome",
                "homeDirIsRedirected",
                "homeDirToBeCopiedByMigration",
                "homeDirToBeSymlinkedByMigration",
                "relativeHomeDir",
                "homeDirSize",
                "fdeSigned"};
    }
    if (clientClass == "PVWindowsUser_Client") {
        return {"fullName",   "name",        "accountPicture", "isAdminUser",
                "windowsSID", "canTransfer", "homeDirSize",    "components"};
    }
    if (clientClass == "PVGroup_Client") {
        return {"name",  "gid",          "groupID",         "generatedUID",
                "users", "groupMembers", "groupMembership", "nestedGroups"};
    }
    // Any other name gets no keys, and that includes the general "PVUser_Client".
    return {};
}

// Whatever is listed here must also be in the class's full list above, as accountPicture is for
// both kinds of user. Groups have no such key and get an empty set.
PVPropertyKeys interestedDaemonKeysLimitedToMigratableUsers(std::string_view clientClass) {
    if (clientClass == "PVDralUser_Client" || clientClass == "PVWindowsUser_Client")
        return {"accountPicture"};
    return {};
}

} // namespace portavo
