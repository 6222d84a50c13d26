#include "service/client/PVUtilities_Client.h"

#include "accounts/PVUser.h"
#include "platform/base/queues/Semaphore.h"
#include "platform/base/queues/Weakly.h"
#include "platform/system/processes/Process.h"
#include "sources/PVSystem.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

void warnConnectionError(const Error& error) {
    PVLogging::warning("Error connecting to daemon as RD Utils client: {}", error);
}

/// Runs the answer of a long operation on the connection's queue, once the progress that the
/// daemon sent before it has reached the caller, and takes the handler away before the next
/// event is read, so that progress sent after the answer reaches nobody.
template <typename Handler>
void answerAfterProgress(const Queue& progressQueue, Handler& handler,
                         const std::function<void()>& answer) {
    progressQueue.sync([] {});
    answer();
    progressQueue.sync([&] { handler = nullptr; });
}

} // namespace

std::shared_ptr<PVUtilities_Client>
PVUtilities_Client::create(std::shared_ptr<PVMirrorScanner> scanner) {
    std::shared_ptr<PVUtilities_Client> client(new PVUtilities_Client(std::move(scanner)));
    client->connectToDaemon();
    return client;
}

PVUtilities_Client::PVUtilities_Client(std::shared_ptr<PVMirrorScanner> scanner)
    : m_scanner(std::move(scanner)) {}

PVUtilities_Client::~PVUtilities_Client() {
    if (m_daemonConnection)
        m_daemonConnection->invalidate();
}

void PVUtilities_Client::connectToDaemon() {
    m_daemonConnection = ipc::Connection::createPrivileged(PVDUtilitiesProtocol::serviceName);
    m_daemonConnection->setWeakExportedObject<MigrationUtilitiesEventsListener>(weak_from_this());
    m_daemonConnection->resume();
    // A connection that failed at once leaves the client without a proxy, and every operation
    // answers its failure without asking.
    if (!m_daemonConnection->isValid()) {
        warnConnectionError(Error(ipc::connectionErrorDomain, ipc::ConnectionError::Invalid));
        return;
    }
    m_daemonProxy.emplace(m_daemonConnection, warnConnectionError);
}

bool PVUtilities_Client::clearUserMigratedMark() const {
    // The daemon answers whether the mark is still there, so an unasked daemon leaves it there.
    if (!m_daemonProxy)
        return true;
    return m_daemonProxy->call<&PVDUtilitiesProtocol::unmarkRDRecordAfterMigrationWithReply>()
        .value_or(true);
}

std::int32_t PVUtilities_Client::unlockVolumeKeybagForUID(std::uint32_t uid,
                                                          const Data& accessControl) const {
    if (!m_daemonProxy)
        return daemonUnreachableStatus;
    PVLogging::info("UtilitiesClient: Requesting daemon to unlock the system");
    const Result<std::int32_t> status =
        m_daemonProxy->call<&PVDUtilitiesProtocol::unlockVolumeKeybagForUID>(uid, accessControl);
    if (!status)
        return daemonUnreachableStatus;
    PVLogging::info("UtilitiesClient: Daemon unlocked with result [{}]", *status);
    return *status;
}

std::int32_t PVUtilities_Client::lockVolumeKeybagForUID(std::uint32_t uid) const {
    if (!m_daemonProxy)
        return daemonUnreachableStatus;
    PVLogging::info("UtilitiesClient: Requesting daemon to lock the system");
    const Result<std::int32_t> status =
        m_daemonProxy->call<&PVDUtilitiesProtocol::lockVolumeKeybagForUID>(uid);
    if (!status)
        return daemonUnreachableStatus;
    PVLogging::info("UtilitiesClient: Daemon locked with result [{}]", *status);
    return *status;
}

bool PVUtilities_Client::enrollIntoBetaProgram(std::int64_t program) const {
    return m_daemonProxy &&
           m_daemonProxy->call<&PVDUtilitiesProtocol::enrollIntoBetaProgram>(program).value_or(
               false);
}

bool PVUtilities_Client::prepareToShove() const {
    return m_daemonProxy &&
           m_daemonProxy->call<&PVDUtilitiesProtocol::prepareToShove>().value_or(false);
}

void PVUtilities_Client::cleanupPreviousSystemWithAuthorization(
    const std::array<std::uint8_t, 32>& authorization, std::function<void(bool)> completion,
    DeletionProgress progress) {
    m_deletionQueue.async([this, self = shared_from_this(), authorization,
                           completion = std::move(completion), progress = std::move(progress)] {
        m_deletionProgressQueue.sync([&] { m_deletionProgressHandler = progress; });
        if (!m_daemonProxy) {
            if (completion)
                completion(false);
        } else {
            const Semaphore answered;
            const auto finish = [&](bool success) {
                answerAfterProgress(m_deletionProgressQueue, m_deletionProgressHandler, [&] {
                    if (completion)
                        completion(success);
                });
                answered.signal();
            };
            const ipc::Proxy<PVDUtilitiesProtocol> proxy(m_daemonConnection,
                                                         [&finish](const Error& error) {
                                                             warnConnectionError(error);
                                                             finish(false);
                                                         });
            proxy.send<&PVDUtilitiesProtocol::removePreviousSystemFolderWithAuthorization>(
                Data{std::string(authorization.begin(), authorization.end())},
                ipc::Reply<bool>([&finish](bool success) { finish(success); }));
            answered.wait();
        }
        m_deletionProgressQueue.sync([&] { m_deletionProgressHandler = nullptr; });
    });
}

std::vector<std::string> PVUtilities_Client::namesToSize(const UserFilter& filter) const {
    std::vector<std::string> names;
    const std::shared_ptr<PVSystemMirror> current =
        m_scanner ? m_scanner->currentSystem() : nullptr;
    const std::shared_ptr<const PVSystem> system = current ? current->system() : nullptr;
    if (!system) {
        PVLogging::warning("UtilitiesClient: this computer is not known, so no user is sized");
        return names;
    }
    const std::uint32_t caller = realUserId();
    const PVSystem::Users defaults = system->filteredUsers(
        [migratable = PVSystem::migratableUsersFilter(), caller](const PVUser& user) {
            return migratable(user) && !user.homeDirIsRedirected() && user.uid() != caller;
        });
    for (const std::shared_ptr<PVUser>& user : system->allUsers()) {
        const bool isDefault = std::ranges::find(defaults, user) != defaults.end();
        if (filter(*user, isDefault))
            names.push_back(user->name());
    }
    return names;
}

void PVUtilities_Client::obtainTotalSizeOfOtherUsersOnSystem(SizeCompletion completion,
                                                             UserFilter filter,
                                                             SizeProgress progress,
                                                             bool recalculationPermitted) {
    m_otherUserSizeQueue.async([this, self = shared_from_this(), completion = std::move(completion),
                                filter = std::move(filter), progress = std::move(progress),
                                recalculationPermitted] {
        // Keeps the local volumes scanned while the sizing runs.
        if (m_scanner)
            m_scanner->addScannerClient(weak_from_this());
        const std::vector<std::string> names = namesToSize(filter);
        m_otherUserSizeProgressQueue.sync([&] { m_otherUserSizeProgressHandler = progress; });
        if (!m_daemonProxy) {
            if (completion)
                completion(0, false);
        } else {
            const Semaphore answered;
            const auto finish = [&](std::uint64_t total, bool completed) {
                answerAfterProgress(m_otherUserSizeProgressQueue, m_otherUserSizeProgressHandler,
                                    [&] {
                                        if (completion)
                                            completion(total, completed);
                                    });
                answered.signal();
            };
            const ipc::Proxy<PVDUtilitiesProtocol> proxy(m_daemonConnection,
                                                         [&finish](const Error& error) {
                                                             warnConnectionError(error);
                                                             finish(0, false);
                                                         });
            proxy.send<&PVDUtilitiesProtocol::obtainTotalSizeOfOtherUsersOnSystem>(
                recalculationPermitted, names,
                ipc::Reply<std::uint64_t, bool>(
                    [&finish](std::uint64_t total, bool completed) { finish(total, completed); }));
            answered.wait();
        }
        m_otherUserSizeProgressQueue.sync([&] { m_otherUserSizeProgressHandler = nullptr; });
        if (m_scanner)
            m_scanner->removeScannerClient(this);
    });
}

void PVUtilities_Client::obtainTotalSizeOfOtherUsersOnSystem(SizeCompletion completion,
                                                             SizeProgress progress,
                                                             bool recalculationPermitted) {
    obtainTotalSizeOfOtherUsersOnSystem(
        std::move(completion), [](const PVUser&, bool isDefault) { return isDefault; },
        std::move(progress), recalculationPermitted);
}

void PVUtilities_Client::cumulativeDeletedFiles(std::uint64_t files, std::uint64_t byteCount) {
    m_deletionProgressQueue.async(weakly(this, [this, files, byteCount] {
        if (m_deletionProgressHandler)
            m_deletionProgressHandler(files, byteCount);
    }));
}

void PVUtilities_Client::cumulativeOtherUsersSize(std::uint64_t size) {
    m_otherUserSizeProgressQueue.async(weakly(this, [this, size] {
        if (m_otherUserSizeProgressHandler)
            m_otherUserSizeProgressHandler(size);
    }));
}

} // namespace portavo
