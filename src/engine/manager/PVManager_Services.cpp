#include "engine/manager/PVManager.h"

#include "engine/PVMigrateEngine.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "platform/directory/Schema.h"
#include "platform/files/Anchor.h"
#include "platform/files/Walker.h"
#include "platform/system/SystemVariant.h"
#include "service/protocol/PVMigrationClientError.h"
#include "sources/backups/PVSystem_Daemon_RemoteBLDiskShare.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsAnalyzer.h"

#include <cerrno>

namespace portavo {
namespace {

constexpr std::uint64_t leastFreeSpace = std::uint64_t{500} << 20;

/// What a classifier or an analyzer has to fit.
struct CurrentRun {
    CurrentRun() {
        if (const auto request = PVManager::currentRequest()) {
            source = request->sourceSystem.get();
            target = request->targetSystem.get();
            isFromWindows = request->type.get() == PVRequestType::Windows;
        }
    }

    bool hasSystems() const { return source && target; }

    std::shared_ptr<PVSystem_Daemon> source;
    std::shared_ptr<PVSystem_Daemon> target;
    bool isFromWindows = false;
};

bool isDirectoryAuthorizationWarning(const Error& message) {
    const Error* cause = message.underlying();
    return hasCode(message, PVMigrationClientError::GeneralWarning) && cause &&
           cause->is(directory::errorDomain, directory::ErrorCode::NotAuthorized);
}

/// A volume given to the daemon is plugged in as an anchor, which need not be a mount of its own.
bool isMountPoint(const files::Walker::Entry& folder) {
    const auto anchor = files::anchorOf(folder.path);
    return folder.status.isMountRoot || (anchor && anchor->isSameAs(folder.path));
}

} // namespace

bool PVManager::acceptsSubmissions() const {
    return m_engine->state() < PVEngineState::Running;
}

void PVManager::submitPathSystem(std::shared_ptr<PVPaths> pather) {
    if (!acceptsSubmissions())
        return;
    m_pathSystem.set(std::move(pather));
    PVLogging::info("A new pather has been created!");
}

void PVManager::removePathSystem() {
    if (const auto pather = m_pathSystem.exchange(nullptr))
        pather->cancelClassification();
    PVLogging::info("Path system has been removed!");
}

bool PVManager::verifyPathSystem(const PVPaths* pather) {
    if (isUpgradeOrSUInProgress())
        return true;
    const CurrentRun run;
    if (run.isFromWindows)
        return false;
    return !run.hasSystems() ||
           (pather && pather->system() == run.source && pather->comparisonSystem() == run.target &&
            !pather->patherIsStale());
}

void PVManager::submitWindowsAnalyzer(std::shared_ptr<PVWindowsAnalyzer> analyzer) {
    if (acceptsSubmissions())
        m_windowsAnalyzer.set(std::move(analyzer));
}

void PVManager::removeWindowsAnalyzer() {
    if (const auto analyzer = m_windowsAnalyzer.exchange(nullptr))
        analyzer->cancelAnalysis();
}

bool PVManager::verifyWindowsAnalyzer(const PVWindowsAnalyzer* analyzer) {
    const CurrentRun run;
    if (!run.isFromWindows)
        return false;
    return !run.hasSystems() || (analyzer && (analyzer->system() == run.source ||
                                              analyzer->comparisonSystem() == run.target));
}

std::vector<Error> PVManager::filteredErrorsAndWarningsFromRequest() const {
    const auto request = currentRequest();
    std::vector<Error> messages = request ? request->messages() : std::vector<Error>();
    if (SystemVariant::shared()->hasInternalDiagnostics(migrationSubsystem))
        return messages;

    std::erase_if(messages, [](const Error& message) {
        if (!isDirectoryAuthorizationWarning(message))
            return false;
        PVLogging::info("Filtering warning: {}", message);
        return true;
    });
    return messages;
}

bool PVManager::enoughfreeSpaceOnSystemVolume() {
    const auto space = files::space("/");
    return !space || space->available >= leastFreeSpace;
}

void PVManager::mountRemoteBLShare(PVSystem& system) {
    if (auto* share = dynamic_cast<PVSystem_Daemon_RemoteBLDiskShare*>(&system);
        share && share->systemType() == PVSystemType::RemoteDiskShare)
        share->mount(/*searchForBackups=*/false);
}

void PVManager::cleanupAnyZombieBackloreDirectories() {
    using Visit = files::Walker::Visit;

    // Shares with people's backups may be mounted in here, so no file is ever removed.
    files::Walker walker(PVUniqueSparseBundleMountPath, {.forWriting = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->visit == Visit::Item)
            continue;
        if (isMountPoint(*entry)) {
            if (entry->visit == Visit::EnterFolder)
                walker.skipContents();
        } else if (entry->visit == Visit::LeaveFolder) {
            if (auto removed = walker.remove(); !removed && !removed.error().isPosix(ENOTEMPTY))
                PVLogging::error(
                    "ERROR: Could not cleanup zombie Backlore directory: {} - error: {}",
                    entry->path, removed.error());
        }
    }
}

} // namespace portavo
