#include "service/daemon/PVDUtilities_QPCClientConnection.h"

#include "accounts/PVUser_Daemon.h"
#include "copy/PVLocalDiskPathEnumerator.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathsUserHomeSizer.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Timer.h"
#include "platform/base/values/PropertyList.h"
#include "platform/disks/BetaProgram.h"
#include "platform/disks/BootOnce.h"
#include "platform/files/Files.h"
#include "platform/security/Authorization.h"
#include "platform/security/KeyBag.h"
#include "platform/system/processes/FaultPoint.h"
#include "platform/system/root/Preboot.h"
#include "service/protocol/MigrationUtilitiesEventsListener.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/scanner/PVSystemScanner.h"
#include "utils/PVLogging.h"

#include <algorithm>
#include <atomic>

namespace portavo {
namespace {

using Events = MigrationUtilitiesEventsListener;

std::string_view outcome(bool succeeded) {
    return succeeded ? "Successful" : "Unsusccessful";
}

std::shared_ptr<PVSystem_Daemon> systemOfSlash() {
    PVSystemScanner& scanner = PVSystemScanner::sharedScanner();
    if (auto known = scanner.findSystemByURL(Url::fromPath("/")))
        return known;
    auto made = PVSystem_Daemon::systemWithPath("/");
    scanner.addNewSystem(made, false);
    return made;
}

} // namespace

std::shared_ptr<PVDUtilities_QPCClientConnection>
PVDUtilities_QPCClientConnection::createForUID(std::uint32_t uid) {
    return std::shared_ptr<PVDUtilities_QPCClientConnection>(
        new PVDUtilities_QPCClientConnection(uid));
}

void PVDUtilities_QPCClientConnection::exportOn(ipc::Connection& connection) {
    exportAs<PVDUtilitiesProtocol>(connection, this);
}

void PVDUtilities_QPCClientConnection::unmarkRDRecordAfterMigrationWithReply(
    ipc::Reply<bool> reply) {
    const auto system = systemOfSlash();
    const auto user = std::dynamic_pointer_cast<PVUser_Daemon>(system->getUserWithID(m_uid));
    bool stillMarked = false;
    if (user) {
        user->clearUserMigratedMark();
        stillMarked = user->isUserMarkedAsMigrated();
    }
    if (reply)
        reply(stillMarked);
}

void PVDUtilities_QPCClientConnection::unlockVolumeKeybagForUID(std::uint32_t uid,
                                                                const Data& accessControl,
                                                                ipc::Reply<std::int32_t> reply) {
    PVLogging::info("Daemon is attempting to unlock the system now");
    const std::int32_t result = KeyBag::shared()->unlockVolumeKeyBag(uid, accessControl);
    PVLogging::info("Daemon unlocked the system with result [{}]", result);
    if (reply)
        reply(result);
}

void PVDUtilities_QPCClientConnection::lockVolumeKeybagForUID(std::uint32_t uid,
                                                              ipc::Reply<std::int32_t> reply) {
    PVLogging::info("Daemon is attempting to lock the system now");
    const std::int32_t result = KeyBag::shared()->lockVolumeKeyBag(uid);
    PVLogging::info("Daemon locked the system with result [{}]", result);
    if (reply)
        reply(result);
}

void PVDUtilities_QPCClientConnection::enrollIntoBetaProgram(std::int64_t program,
                                                             ipc::Reply<bool> reply) {
    const bool enrolled = BetaProgram::shared()->enroll("/", program);
    if (reply)
        reply(enrolled);
}

// Prepare to shove

void PVDUtilities_QPCClientConnection::prepareToShove(ipc::Reply<bool> reply) {
    // The files make the next start put the staged tree and the deferred files in place, which
    // only a migration that has staged everything may ask for.
    if (!requestAwaitsShove()) {
        if (reply)
            reply(false);
        return;
    }
    // Counted too, so that a test may hold one client's call while another's goes on.
    faultPoint("daemon.preparingRestart");
    countedFaultPoint("daemon.preparingRestart");
    const bool bootOnce = requestBootOnce();
    const std::optional<std::string> identifier = preboot::identifier();
    const bool cookie = writeMigrationCookie(identifier);
    const bool bootFile = writeBootFile(identifier);
    if (reply)
        reply(bootOnce && cookie && bootFile);
}

bool PVDUtilities_QPCClientConnection::requestAwaitsShove() {
    const auto request = PVManager::currentRequest();
    if (request && request->state.get() == PVRequestState::AwaitingShove)
        return true;
    PVLogging::error("Unable to prepare the restart: no migration awaits it");
    return false;
}

bool PVDUtilities_QPCClientConnection::requestBootOnce() {
    struct Wait {
        std::atomic<bool> succeeded = false;
        std::atomic<bool> timedOut = false;
        Semaphore done;
    };
    const auto wait = std::make_shared<Wait>();
    BootOnce::shared()->request("/", [wait](Result<void> requested) {
        if (!requested) {
            PVLogging::error("Unable to set boot-once - {}", requested.error().description());
        } else {
            PVLogging::info("Successful in setting boot-once");
            // Too late counts as failed.
            if (!wait->timedOut)
                wait->succeeded = true;
        }
        wait->done.signal();
    });
    if (!wait->done.waitFor(bootOnceTimeout)) {
        wait->timedOut = true;
        PVLogging::error("Unable to set boot-once - timedout");
        return false;
    }
    return wait->succeeded;
}

bool PVDUtilities_QPCClientConnection::writeMigrationCookie(
    const std::optional<std::string>& prebootIdentifier) {
    bool written = false;
    if (!prebootIdentifier) {
        PVLogging::error("Unable to determine XVFS Preboot UUID.");
    } else {
        const Path cookie = preboot::migrationModeMarker(*prebootIdentifier);
        const Result<void> wrote = plist::write(cookie, Dictionary{{"MigrationMode", Value(1)}});
        if (wrote) {
            PVLogging::error("Template migration cookie has been successfully written to disk.");
            written = true;
        } else {
            PVLogging::error("Unable to write template migration cookie to: '{}'. {}",
                             cookie.string(), wrote.error().description());
        }
    }
    PVLogging::info("{} in writing the basesystem cookie", outcome(written));
    return written;
}

bool PVDUtilities_QPCClientConnection::writeBootFile(
    const std::optional<std::string>& prebootIdentifier) {
    bool written = false;
    if (prebootIdentifier) {
        const Path bootFile = preboot::bootFile(*prebootIdentifier);
        const Result<void> wrote = plist::write(
            bootFile,
            Dictionary{
                {"Kernel Cache", Value("boot\\System\\Library\\KernelCollections\\BootDrivers.kc")},
                {"Kernel Flags", Value("-migrationroot")}});
        if (wrote)
            written = true;
        else
            PVLogging::error("Failed to write boot plist file: '{}' error: {}", bootFile.string(),
                             wrote.error().description());
    }
    PVLogging::info("{} in writing the migration plist", outcome(written));
    return written;
}

// The previous system's folder

void PVDUtilities_QPCClientConnection::removePreviousSystemFolderWithAuthorization(
    const Data& authorization, ipc::Reply<bool> reply) {
    const auto refuse = [&reply](std::string_view why) {
        PVLogging::error("portavod: <Security> Cleanup command; AuthRef {}", why);
        if (reply)
            reply(false);
    };
    if (authorization.bytes.size() != authorization::externalFormSize)
        return refuse("couldn't be deserialized");
    const Result<authorization::Authorization> made =
        authorization::fromExternalForm(authorization);
    if (!made)
        return refuse("couldn't be created");
    if (!authorization::copyRight(*made, PVCleanupPreviousSystemAuthorizationRight))
        return refuse("didn't authorize the required rights.");
    removePreviousSystemFolderWithReply(reply, Path(PVPreviousSystemLocation));
}

void PVDUtilities_QPCClientConnection::removePreviousSystemFolderWithReply(
    const ipc::Reply<bool>& reply, const Path& directory) {
    struct Counters {
        std::atomic<std::uint64_t> files = 0;
        std::atomic<std::uint64_t> bytes = 0;
    };
    const auto counters = std::make_shared<Counters>();
    const Timer progress = Timer::repeating(
        Queue::global(), deletionProgressInterval,
        [self = shared_from_this(), counters] {
            std::static_pointer_cast<PVDUtilities_QPCClientConnection>(self)
                ->sendDeletionProgressUpdate(counters->files, counters->bytes);
        },
        deletionProgressInterval);

    const Path folder = directory.asFolder();
    if (const auto enumerator = PVLocalDiskPathEnumerator::create(folder)) {
        while (enumerator->hasNext()) {
            const std::optional<Path> path = enumerator->nextObject();
            if (!path || path->empty())
                continue;
            // A folder goes after its contents.
            if (enumerator->isCurrentPathADirectory() && !enumerator->isPostorderDirectory())
                continue;
            counters->bytes += enumerator->filesystemSizeOfCurrentPath();
            counters->files += 1;
            if (const Result<void> removed = files::remove(folder / *path); !removed) {
                PVLogging::error("portavod: Cleanup command; Encountered an error cleaning up: {}.",
                                 removed.error().description());
                if (reply)
                    reply(false);
                return;
            }
        }
    }
    (void)files::removeEmptyFolder(directory);
    if (reply)
        reply(true);
}

void PVDUtilities_QPCClientConnection::sendDeletionProgressUpdate(std::uint64_t files,
                                                                  std::uint64_t bytes) {
    remote<Events>().send<&Events::cumulativeDeletedFiles>(files, bytes);
}

// Other users' homes

void PVDUtilities_QPCClientConnection::obtainTotalSizeOfOtherUsersOnSystem(
    bool recalculationPermitted, const std::vector<std::string>& includeUsers,
    ipc::Reply<std::uint64_t, bool> reply) {
    // Not the scanner's object, whose sizer may be busy with a source.
    const auto system = PVSystem_Daemon::systemWithPath("/");
    std::vector<std::shared_ptr<PVUser>> users;
    for (const auto& user : system->allUsers()) {
        if (std::ranges::find(includeUsers, user->name()) != includeUsers.end())
            users.push_back(user);
    }
    const auto sizer = system->userHomeSizer();
    if (users.empty() || !sizer) {
        if (reply)
            reply(0, false);
        return;
    }
    sizer->sizeUsers(
        users, recalculationPermitted,
        [this](PVSizeAndCount totals) { sendUserSizeProgressUpdate(totals.size); },
        [&reply](PVSizeAndCount totals, bool needsRecalculation) {
            if (reply)
                reply(totals.size, !needsRecalculation);
        });
}

void PVDUtilities_QPCClientConnection::sendUserSizeProgressUpdate(std::uint64_t bytes) {
    remote<Events>().send<&Events::cumulativeOtherUsersSize>(bytes);
}

} // namespace portavo
