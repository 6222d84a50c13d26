#include "engine/manager/PVManager.h"

#include "accounts/toolbox/PVMigrateUserToolBox.h"
#include "copy/PVCopyEngineUtilities.h"
#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/system/processes/FaultPoint.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

constexpr files::Owner rootOwner{0, 0};
/// 1 January 2001, from which the names of queue files count.
constexpr Date referenceDate{978307200};
constexpr int attemptsAtAFreeName = 10;

void makeFolderLikeSystemLibrary(const Path& folder) {
    PVCopyEngineUtilities::ensureParentPathExists(folder, Path("/System/Library"));
}

bool isTrusted(const Path& file) {
    const auto status = files::status(file);
    return status && status->isFile() && status->owner == rootOwner;
}

std::string attributeDetails(const Path& file) {
    const auto status = files::status(file);
    if (!status)
        return status.error().description();
    const char* kind = status->isFile()     ? "file"
                       : status->isFolder() ? "folder"
                       : status->isLink()   ? "link"
                                            : "special file";
    return fmt::format("{}, owner {}:{}, mode {:o}, {} bytes", kind, status->owner.user,
                       status->owner.group, status->mode, status->size);
}

Path queueFileForNow() {
    return Path(PVMigrationQueueLocation) /
           fmt::format("MigrationRequest-{:f}", (Date::now() - referenceDate).count());
}

void writeQueueFile(const PVMigrationRequest& request) {
    Path file = queueFileForNow();
    for (int attempt = 1; files::isPresent(file); ++attempt) {
        if (attempt == attemptsAtAFreeName) {
            PVLogging::error("Failed to find viable filename for request! Last tried: {}", file);
            return;
        }
        Clock::sleep(1s);
        file = queueFileForNow();
    }

    if (!archive::write(file, request.encode()))
        PVLogging::error("Failed to write MigrationRequest {}", file);
    if (auto owned = files::setOwner(file, rootOwner); !owned)
        PVLogging::error("Failed to set permissions on MigrationRequest {} ({})", file,
                         owned.error());
}

/// Also removes what an interrupted write has left, which may well be a whole, stale request.
std::vector<Path> waitingFiles() {
    std::vector<Path> waiting;
    const Path folder = PVMigrationQueueLocation;
    files::TemporarySibling::removeLeftoversIn(folder);
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>())) {
        if (folder / name != PVMigrationInFlightLocation)
            waiting.push_back(folder / name);
    }
    return waiting;
}

bool moveIntoFlight(const Path& file) {
    const auto moved = files::rename(file, PVMigrationInFlightLocation);
    if (!moved)
        PVLogging::error("Migration Queue: Couldn't move file to In-Flight! ({}, {})", file,
                         moved.error());
    return moved.has_value();
}

/// Whether a trusted file is in flight now. One left there by a restart or a crash goes first.
bool pickNewRequestFile() {
    const std::vector<Path> waiting = waitingFiles();
    if (isTrusted(PVMigrationInFlightLocation))
        return true;
    if (auto removed = files::removeIfPresent(PVMigrationInFlightLocation); !removed) {
        PVLogging::error(
            "Migration Queue: Didn't trust In-Flight file, and couldn't remove it! ({})",
            removed.error());
        return false;
    }

    for (const Path& file : waiting) {
        if (isTrusted(file) && moveIntoFlight(file))
            break;
        PVLogging::error("Migration Queue: Distrusting queue file {}. File attr details: {}", file,
                         attributeDetails(file));
        std::ignore = files::remove(file);
    }
    return isTrusted(PVMigrationInFlightLocation);
}

Result<std::shared_ptr<PVMigrationRequest>> readInFlightRequest() {
    try {
        return PVMigrationRequest::decode(
            TRY(archive::read(PVMigrationInFlightLocation, PVMigrationRequest::archiveClasses())));
    } catch (const std::exception& exception) {
        return fail(PlatformError::Malformed, exception.what());
    }
}

void treatUpgradeAsPostReboot(PVMigrationRequest& request) {
    if (!isUpgradeOrSoftwareUpdate(request.type.get()) ||
        request.state.get() >= PVRequestState::PostReboot)
        return;
    request.state.set(PVRequestState::PostReboot);
    PVLogging::info(
        "Migration Queue: Upgrade Migration request found in incorrect state; treating as PostReboot");
}

/// The target of a request read from its file, if it is here: this computer's own system unless
/// the request names another.
std::shared_ptr<PVSystem_Daemon> targetOf(const PVMigrationRequest& request) {
    PVSystemScanner& scanner = PVSystemScanner::sharedScanner();
    const auto identifier = request.targetSystemLongTermIdentifier.get();
    auto current = scanner.currentSystem();
    if (!identifier || (current && current->matchesLongTermIdentifier(*identifier)))
        return current;
    return scanner.findSystemByLongTermIdentifier(*identifier);
}

/// A run that cannot go on has written its new accounts to the target, and staged their homes and
/// the rest, which no restart will now put in place. Both are taken back before the next request
/// is taken, so that it finds the target as this one did: no one is left with an account without
/// a home, beside the one that the next request would make for them under another name.
void takeBackDiscardedRun(const PVMigrationRequest& request) {
    if (request.state.get() != PVRequestState::Standard)
        return;
    const auto target = targetOf(request);
    const std::optional<Path> root = target ? target->path() : std::nullopt;
    if (!root) {
        PVLogging::error("Migration Queue: The target of the discarded request is not here; what "
                         "the request wrote there stays");
        return;
    }
    const std::vector<std::string> removed =
        PVMigrateUserToolBox::removeAccountsOfDiscardedRequest(request, *target);
    PVLogging::info("Migration Queue: Took back {} account(s) of the discarded request",
                    removed.size());
    // The staging is always made in the folder that is emptied at start-up; a request file that
    // names any other folder is not to be trusted with the deletion of what lies there.
    const auto sandbox = request.sandboxPath.get();
    if (!sandbox)
        return;
    if (!sandbox->clamped().isBelow(PVSandboxTools::sandboxPath().parent())) {
        PVLogging::error("Migration Queue: The discarded request stages in {}, which is no "
                         "staging folder; it stays",
                         sandbox->clamped());
        return;
    }
    PVSandboxTools::cleanupSandboxForSystem(*root, sandbox);
}

Result<void> removeInFlightFile() {
    TRY(files::remove(PVMigrationInFlightLocation));
    return files::syncFolder(PVMigrationQueueLocation);
}

/// Not a rename: the history may lie on another volume, and may hold the archive already if the
/// daemon died half-way.
Result<void> moveInFlightFileTo(const Path& archive) {
    TRY(files::write(archive, TRY(files::read(PVMigrationInFlightLocation))));
    return removeInFlightFile();
}

} // namespace

void PVManager::submitMigrationRequest(const PVMigrationRequest& request) {
    makeFolderLikeSystemLibrary(PVMigrationQueueLocation);
    m_requestQueue.sync([&] {
        writeQueueFile(request);
        scanRequestQueue();
    });
}

void PVManager::scanRequestQueue() {
    m_requestQueue.async([this] { takeNextRequest(); });
}

void PVManager::takeNextRequest() {
    while (m_engine->isEngineState(PVEngineState::Idle) && pickNewRequestFile()) {
        if (const auto decoded = readInFlightRequest(); !decoded) {
            PVLogging::info("Migration Queue: Request is malformed, skipping/discarding. ({})",
                            decoded.error());
        } else {
            PVMigrationRequest& request = **decoded;
            if (m_blockingUpgradeRequests)
                treatUpgradeAsPostReboot(request);
            if (request.resumable()) {
                m_engine->acceptNewMigrationRequest(*decoded);
                return;
            }
            PVLogging::info("Migration Queue: Request is not resumable, skipping/discarding.");
            if (!request.hasResumableSystems())
                PVLogging::info(
                    "Migration Queue: Detected user may have force-shutdown the machine.");
            discardDeferredFiles(request);
            takeBackDiscardedRun(request);
        }

        doneWithCurrentRequestFromRequestQueue();
        // A file that will not go would be picked again for ever.
        if (files::isPresent(PVMigrationInFlightLocation))
            return;
    }
}

void PVManager::saveCurrentRequest() {
    if (!m_saveIsQueued.exchange(true))
        m_requestQueue.async([this] { writeCurrentRequest(); });
}

void PVManager::writeCurrentRequest() {
    // Cleared before the request is read, so that a change made from here on gets a save of its
    // own.
    m_saveIsQueued = false;

    // A request that was archived meanwhile must not come back in flight.
    const auto request = currentRequest();
    if (!request || !request->shouldSave())
        return;
    countedFaultPoint("request.save");
    if (!archive::write(PVMigrationInFlightLocation, request->encode()))
        PVLogging::error("Failed to save MigrationRequest {}", PVMigrationInFlightLocation);
}

void PVManager::doneWithCurrentRequest() {
    m_requestQueue.sync([this] { doneWithCurrentRequestFromRequestQueue(); });
}

void PVManager::doneWithCurrentRequestFromRequestQueue() {
    if (const auto request = currentRequest()) {
        request->disableSaving.set(true);
        if (request->state.get() == PVRequestState::Canceled)
            discardDeferredFiles(*request);
    }
    PVLogging::info("Migration Queue: Removing In-Flight request.");

    const std::optional<Path> history = historyPathForCurrentRequestOnTarget();
    if (!history) {
        PVLogging::info("Migration Queue: Not archiving request (Request was invalid/not loaded)");
        if (auto removed = removeInFlightFile(); !removed)
            PVLogging::error("Failed to remove MigrationRequest {} ({})",
                             PVMigrationInFlightLocation, removed.error());
        return;
    }

    const Path archive = *history / "Request";
    PVLogging::info("Migration Queue: Archiving request to {}.", archive);
    makeFolderLikeSystemLibrary(*history);
    if (auto moved = moveInFlightFileTo(archive); !moved)
        PVLogging::error("Failed to archive completed MigrationRequest {} ({})", archive,
                         moved.error());
}

void PVManager::waitForRequestQueue() {
    m_requestQueue.sync([] {});
    PVLogging::info("Migration Queue: Queue thread is clear");
}

std::optional<Path> PVManager::historyPathForRequest(const PVMigrationRequest& request) {
    const std::optional<std::string> uuid = request.uuid.get();
    if (!uuid || !Path::isComponent(*uuid))
        return std::nullopt;
    return Path(PVMigrationHistoryLocation) / fmt::format("Migration-{}/", *uuid);
}

std::optional<Path> PVManager::historyPathForCurrentRequest() const {
    const auto request = currentRequest();
    return request ? historyPathForRequest(*request) : std::nullopt;
}

std::optional<Path> PVManager::historyPathForCurrentRequestOnTarget() const {
    const auto request = currentRequest();
    if (!request)
        return std::nullopt;
    const auto target = request->targetSystem.get();
    const std::optional<Path> root = target ? target->path() : std::nullopt;
    const std::optional<Path> history = historyPathForRequest(*request);
    if (!root || !history)
        return std::nullopt;

    makeFolderLikeSystemLibrary(*root / PVMigrationHistoryLocation);
    return *root / *history;
}

} // namespace portavo
