// What the engine does only for a request from a PC.

#include "engine/PVMigrateEngine.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "sources/PVSystem_Daemon.h"
#include "windows/PVWindowsAnalyzer.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/PVWindowsUser_Daemon.h"

namespace portavo {

void PVMigrateEngine::prepareWindowsAnalyzer(const Request& request) {
    // After a suspension the steps go on with the mapper that they were made with, which points
    // the PC users at their new homes.
    if (!m_windowsDralPathMap.get())
        m_windowsDralPathMap.set(std::make_shared<PVWindowsDralPathMapper>());
    PVManager& manager = PVManager::sharedManager();
    if (!manager.verifyWindowsAnalyzer())
        manager.removeWindowsAnalyzer();
    if (!manager.windowsAnalyzer())
        manager.submitWindowsAnalyzer(
            PVWindowsAnalyzer::create(request.sourceSystem.get(), request.targetSystem.get()));
}

void PVMigrateEngine::resolveWindowsUsers(Request& request) {
    const System source = request.sourceSystem.get();
    for (const PVSharedUserEntry& shared : request.usersToTransfer()) {
        const PVUserEntry entry = shared->get();
        const auto user = source ? source->getUser(entry.oldShortName) : nullptr;
        if (!user)
            continue;
        // A run that goes on after a suspension keeps the names it was planned with: asked again,
        // the name made the first time would count as taken.
        std::optional<std::string> shortName = entry.newShortName;
        if (!entry.shortName) {
            // None leaves the entry without a short name, and the accounts step fails that user.
            shortName = PVWindowsUser_Daemon::validAndUniqueDralShortnameFromShortname(
                entry.newShortName.value_or(entry.oldShortName));
        }
        shared->with([&](PVUserEntry& fields) {
            fields.newShortName = shortName;
            fields.resolveTo(user);
        });
    }
}

bool PVMigrateEngine::copiesCustomFiles(const Request& request) {
    const auto* windowsRequest = dynamic_cast<const PVWindowsMigrationRequest*>(&request);
    return windowsRequest && windowsRequest->copiesCustomFiles.get();
}

} // namespace portavo
