#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGrouping.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/tree/PVDralCustomizeTree_Client.h"
#include "utils/PVLogging.h"

namespace portavo {

using State = PVCustomizeTreeNodeState;

namespace {

bool isSelected(const std::shared_ptr<PVCustomizeTreeNode_Client>& row) {
    return row && row->userSelected.get() != State::Off;
}

bool isFullyOn(const std::shared_ptr<PVCustomizeTreeNode_Client>& row) {
    return row && row->userSelected.get() == State::On;
}

} // namespace

PVCustomizeTree_Client::RequestFactory PVDralCustomizeTree_Client::requestClass() const {
    return [] { return PVMigrationRequest::create(); };
}

std::shared_ptr<PVMigrationRequest> PVDralCustomizeTree_Client::migrationRequest() const {
    auto request = PVCustomizeTree_Client::migrationRequest();
    if (!request)
        return nullptr;
    request->copiesMachineSettings.set(isSelected(machine()));
    request->copiesNetworkSettings.set(isSelected(network()));
    request->copiesPrinterSettings.set(isSelected(printers()));
    // The time zone goes with the computer's settings.
    request->copiesTimeZoneSettings.set(isSelected(machine()));

    const auto target = targetSystem();
    const auto targetUsers =
        target ? target->filteredUsers(PVSystem::migratableUsersFilter()) : PVSystem::Users{};
    if (const auto container = appropriateUserNode()) {
        for (const auto& userRow : container->childNodesCopy()) {
            const auto object = userRow->representedObject.get();
            const auto* found = std::get_if<std::shared_ptr<PVUser_Client>>(&object);
            if (userRow->type.get() != PVCustomizeTreeNodeType::User || !found || !*found ||
                !isSelected(userRow))
                continue;
            const auto& user = **found;

            std::optional<std::vector<std::string>> excludedPaths;
            if (userRow->userSelected.get() == State::Mixed) {
                excludedPaths.emplace();
                for (const auto& folder : userRow->childNodesCopy()) {
                    const auto path = folder->representedObject.get();
                    const auto* key = std::get_if<std::string>(&path);
                    if (key && folder->userSelected.get() == State::Off)
                        excludedPaths->push_back(*key);
                }
            }
            request->copiesUsers.set(true);

            std::optional<std::string> overwriteTargetName;
            if (isOneToOneMigration.get() && user.shouldOverwriteConflictedShortName()) {
                if (targetUsers.size() == 1)
                    overwriteTargetName = targetUsers.front()->name();
            } else {
                for (const auto& targetUser : targetUsers) {
                    if (targetUser->fullName() == user.fullName() &&
                        targetUser->name() != user.name()) {
                        overwriteTargetName = targetUser->name();
                        break;
                    }
                }
            }
            if (overwriteTargetName) {
                PVLogging::info("Will overwrite short name for Target user: Old [{}] -> New [{}]",
                                *overwriteTargetName, user.name());
            }
            request->addUserToTransfer(user, excludedPaths, overwriteTargetName);
        }
    }

    std::vector<PVPathGrouping> groupings;
    if (isSelected(fsRoot()))
        groupings.push_back(PVPathGrouping::OtherFiles);
    if (isSelected(applications()))
        groupings.push_back(PVPathGrouping::Applications);
    if (isSelected(settings()))
        groupings.push_back(PVPathGrouping::Settings);
    if (isFullyOn(serverData()))
        groupings.push_back(PVPathGrouping::ServerData);
    if (isFullyOn(printers()))
        groupings.push_back(PVPathGrouping::Printers);
    if (!groupings.empty())
        request->setFileGroupingPaths(std::move(groupings));
    request->copiesHomeDirectories.set(true);
    return request;
}

std::string PVDralCustomizeTree_Client::description() const {
    const auto request = migrationRequest();
    return request ? request->description() : std::string();
}

} // namespace portavo
