/*
 * Builds and submits a migration request for a Windows source without sizing or a selection tree.
 * The source's users and components are read from its client objects, turned into entries and
 * moved into one request. The customize client is created before the request is filled, and
 * submission comes last.
 */
#include "rig/drive/PCCustomization.h"

#include "platform/base/Format.h"
#include "platform/base/Uuid.h"
#include "service/client/PVSystem_Client.h"
#include "service/client/PVWindowsUser_Client.h"
#include "service/client/systems/PVSystem_Client_Windows.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsMigrationRequest.h"

namespace portavo::drive {

Result<std::shared_ptr<PVMigrationRequest>>
customizePC(const std::shared_ptr<PVSystemMirror>& sourceMirror,
            const std::shared_ptr<PVSystem_Client>& source,
            const std::shared_ptr<PVSystem_Client>& target) {
    const auto pc = std::dynamic_pointer_cast<PVSystem_Client_Windows>(source);
    // The cast also gives null for a null source, so both cases end here before a client exists.
    if (!pc)
        return fail(PlatformError::NotAllowed, "The source is no PC");
    // Starts the PC's analysis in the daemon, which the submission hands on.
    const auto client = PVCustomize_Client::create(sourceMirror);

    auto request = PVWindowsMigrationRequest::create();
    request->uuid.set(uuid::generate());
    request->sourceSystemLongTermIdentifier.set(source->longTermIdentifier());
    // A null target is accepted and leaves this identifier unset.
    if (target)
        request->targetSystemLongTermIdentifier.set(target->longTermIdentifier());
    request->originatingApplication.set(PVRequestOriginatingApplication::MovantiCLI);
    request->destinationPath.set("/");
    request->copiesCustomFiles.set(true);
    request->copiesUsers.set(true);
    request->copiesHomeDirectories.set(true);

    for (const auto& user : source->filteredUsers(PVSystem::migratableUsersFilter())) {
        // Users of another client type are left out without failing the request.
        const auto pcUser = std::dynamic_pointer_cast<PVWindowsUser_Client>(user);
        if (!pcUser)
            continue;
        PVUserEntry entry;
        entry.oldLongName = pcUser->fullName();
        // A user without components is still added, with an empty selection.
        for (const Value& component : pcUser->components())
            entry.selectedComponents.push_back(
                Dictionary{{std::string(PVWindowsComponentEntry::componentKey), component}});
        request->addUserToTransfer(*pcUser, std::nullopt, std::nullopt, std::move(entry));
    }
    std::vector<PVWindowsComponentEntry> system;
    std::vector<PVWindowsComponentEntry> disks;
    for (const Value& value : pc->components()) {
        auto component = PVWindowsComponent::fromValue(value);
        if (!component)
            continue;
        if (component->type() == PVWindowsComponentType::OtherDisk) {
            // Copied before the move below, after which the component must not be read.
            const std::string disk = component->name();
            disks.push_back({std::move(component), disk});
        } else {
            // Only other disks carry a name beside their component.
            system.push_back({std::move(component), std::nullopt});
        }
    }
    // Told, so that a run that lost a folder shows whether the request lacked it.
    std::vector<std::string> names;
    for (const auto& entry : system)
        names.push_back(entry.component->description());
    for (const auto& entry : disks)
        names.push_back(entry.component->description());
    fmt::print("Request from the PC's components: {}\n",
               names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", ")));
    // Flushed so that the line shows at once even when stdout is a pipe.
    std::fflush(stdout);
    // The names above had to be gathered first, as these moves give both lists away.
    request->setSystemComponentDicts(std::move(system));
    request->setOtherDiskComponentDicts(std::move(disks));
    // Success means only that the request was handed over; Session::awaitTakeUp then polls whether
    // the engine took it up.
    client->submitRequest(*request);
    return std::static_pointer_cast<PVMigrationRequest>(request);
}

} // namespace portavo::drive
