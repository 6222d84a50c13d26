// What the engine does only for a request from a PC.

#include "engine/PVMigrateEngine.h"

#include "engine/PVMigrationRequest.h"
#include "engine/manager/PVManager.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

void PVMigrateEngine::prepareWindowsAnalyzer(const Request&) {
    // TODO(windows): set m_windowsDralPathMap to a new, empty PVWindowsDralPathMapper.
    PVManager& manager = PVManager::sharedManager();
    if (!manager.verifyWindowsAnalyzer())
        manager.removeWindowsAnalyzer();
    if (!manager.windowsAnalyzer()) {
        // TODO(windows): submitWindowsAnalyzer() one for the request's source and target.
    }
}

void PVMigrateEngine::resolveWindowsUsers(Request& request) {
    const System source = request.sourceSystem.get();
    for (const PVSharedUserEntry& shared : request.usersToTransfer()) {
        const PVUserEntry entry = shared->get();
        const auto user = source ? source->getUser(entry.oldShortName) : nullptr;
        if (!user)
            continue;
        // TODO(windows): PVWindowsUser_Daemon::validAndUniqueDralShortnameFromShortname() of it.
        const std::optional<std::string> shortName = entry.newShortName;
        shared->with([&](PVUserEntry& fields) {
            fields.newShortName = shortName;
            fields.resolveTo(user);
        });
    }
}

bool PVMigrateEngine::copiesCustomFiles(const Request&) {
    // TODO(windows): the copiesCustomFiles of a PVWindowsMigrationRequest.
    return false;
}

} // namespace portavo
