#include "accounts/toolbox/PVMigrateUserToolBox.h"

#include "utils/PVLogging.h"

// TODO(accounts): the homes of replaced accounts, the home template and the deny-delete lists are
// built with the account steps. Until then each of these says so and changes nothing.
namespace portavo {

namespace {

void notAvailable(std::string_view operation) {
    PVLogging::error("{} is not available yet", operation);
}

} // namespace

void PVMigrateUserToolBox::rememberReplacedAccounts(const Users&, PVMigrationRequest&) {
    notAvailable("rememberReplacedAccounts");
}

bool PVMigrateUserToolBox::deleteConflictingUsers(const Users&, PVSystem_Daemon&,
                                                  PVMigrationRequest&) {
    notAvailable("deleteConflictingUsers");
    return false;
}

bool PVMigrateUserToolBox::homeWasLeftInPlace(const Path&, const PVMigrationRequest&) {
    // Unknown is treated as left in place, so that no home is copied over one that must survive.
    notAvailable("homeWasLeftInPlace");
    return true;
}

void PVMigrateUserToolBox::applyUserTemplateToDirectory(const Path&, std::string_view,
                                                        std::uint32_t) {
    notAvailable("applyUserTemplateToDirectory");
}

std::uint32_t PVMigrateUserToolBox::gidForEveryoneACL() {
    return 12;
}

bool PVMigrateUserToolBox::addDenyDeleteACLToPath(const Path&) {
    notAvailable("addDenyDeleteACLToPath");
    return false;
}

bool PVMigrateUserToolBox::removeDenyDeleteACLFromPath(const Path&) {
    notAvailable("removeDenyDeleteACLFromPath");
    return false;
}

bool PVMigrateUserToolBox::modifyACLs(const std::vector<std::string>&, const Path&) {
    notAvailable("modifyACLs");
    return false;
}

} // namespace portavo
