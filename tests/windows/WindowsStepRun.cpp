#include "windows/WindowsStepRun.h"

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrationStepFactory.h"
#include "paths/PVPaths.h"
#include "platform/base/Uuid.h"
#include "sources/PVLongTermIdentifier.h"
#include "sources/scanner/PVSystemScanner.h"

namespace portavo::test {

void WindowsStepRun::SetUp() {
    computers.emplace();
    PVMigrationStepFactory::replace(PVMigrationStepFactory::createDefault());
}

void WindowsStepRun::TearDown() {
    returnEngineToIdle();
    if (pc)
        PVSystemScanner::sharedScanner().removeSystem(pc);
}

Path WindowsStepRun::staged(const Path& path) {
    return Path("/") / PVSandboxTools::sandboxPath() / path.clamped();
}

std::shared_ptr<PVWindowsUser_Daemon> WindowsStepRun::pcUser(const PCUser& user) {
    Dictionary attributes{{"admin", Value(user.admin)},
                          {"can transfer", Value(true)},
                          {"homeDirectoryPath", "C:\\Users\\" + user.name}};
    if (!user.sid.empty())
        attributes.emplace("sid", user.sid);
    return PVWindowsUser_Daemon::create(Dictionary{
        {"shortname", user.name}, {"longname", user.longName}, {"attributes", attributes}});
}

std::shared_ptr<PVMigrationRequest>
WindowsStepRun::hold(const std::vector<std::pair<PCUser, std::string>>& users,
                     std::shared_ptr<PVMigrationRequest> request) {
    if (!request) {
        request = PVMigrationRequest::create();
        request->type.set(PVRequestType::Traditional);
    }
    request->uuid.set(uuid::generate());
    request->sourceSystemLongTermIdentifier.set(
        PVLongTermIdentifier::of(PVSystemClass::DLDiskBased, computers->oldComputer().volumeUUID));
    // The manager takes a classification only while no run is under way.
    manager().submitPathSystem(PVPaths::create(computers->oldSystem(), computers->newSystem(),
                                               PVRequestType::Traditional));
    request->state.set(PVRequestState::Done);
    manager().submitMigrationRequest(*request);
    if (!eventually([&] {
            held = PVManager::currentRequest();
            return held && held->uuid.get() == request->uuid.get();
        }))
        throw std::runtime_error("The engine never took the request");
    manager().waitForRequestQueue();
    // Copy engines find their source through the scanner.
    pc = std::make_shared<FakePC>(agent);
    PVSystemScanner::sharedScanner().addNewSystem(pc);
    held->sourceSystem.set(pc);
    held->targetSystem.set(computers->newSystem());

    std::vector<PVSharedUserEntry> entries;
    for (const auto& [user, shortName] : users) {
        PVUserEntry entry;
        entry.oldShortName = user.name;
        entry.userObject = pcUser(user);
        entry.shortName = shortName;
        entry.newShortName = shortName;
        entry.longName = user.longName;
        entry.clearPassword = "secret of " + shortName;
        entries.push_back(makeShared(std::move(entry)));
    }
    held->setUsersToTransfer(std::move(entries));
    return held;
}

} // namespace portavo::test
