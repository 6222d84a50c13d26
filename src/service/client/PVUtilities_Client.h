#pragma once

#include "platform/base/queues/Queue.h"
#include "platform/ipc/Proxy.h"
#include "service/client/PVClientMirrorSeams.h"
#include "service/protocol/MigrationUtilitiesEventsListener.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

#include <array>

namespace portavo {

class PVUser;

/// The daemon's privileged odd jobs. Callers make one for each use. The blocking operations may
/// be called from any thread but the connection's queue; the two long ones run on queues of the
/// client and return at once. Thread-safe.
///
/// Every wait ends when the daemon answers or the connection fails, whichever comes first.
class PVUtilities_Client : public MigrationUtilitiesEventsListener,
                           public PVMirrorScannerClient,
                           public std::enable_shared_from_this<PVUtilities_Client> {
public:
    /// What the key-bag operations answer when the daemon could not be asked.
    static constexpr std::int32_t daemonUnreachableStatus = -1;

    using DeletionProgress = std::function<void(std::uint64_t files, std::uint64_t bytes)>;
    using SizeProgress = std::function<void(std::uint64_t bytes)>;
    using SizeCompletion = std::function<void(std::uint64_t bytes, bool completed)>;
    /// Takes a user of this computer and whether it is sized by default; answers whether to size
    /// it.
    using UserFilter = std::function<bool(const PVUser& user, bool isDefaultCandidate)>;

    static std::shared_ptr<PVUtilities_Client>
    create(std::shared_ptr<PVMirrorScanner> scanner = PVMirrorScanner::shared());
    ~PVUtilities_Client() override;

    /// True while the caller's account is still marked as migrated, also when the daemon could
    /// not be asked.
    bool clearUserMigratedMark() const;
    /// The key-bag service's status, 0 for success. The context is passed on unread.
    std::int32_t unlockVolumeKeybagForUID(std::uint32_t uid, const Data& accessControl) const;
    std::int32_t lockVolumeKeybagForUID(std::uint32_t uid) const;
    bool enrollIntoBetaProgram(std::int64_t program) const;
    /// Whether the next start-up will put the staged items in place.
    bool prepareToShove() const;

    /// The completion gets false if the daemon could not be asked. It runs on the connection's
    /// queue, after the progress that the daemon sent before its answer; what comes after the
    /// completion reaches nobody.
    void cleanupPreviousSystemWithAuthorization(const std::array<std::uint8_t, 32>& authorization,
                                                std::function<void(bool)> completion,
                                                DeletionProgress progress);
    /// Sizes the homes of this computer's users that the filter picks. The completion, timed as
    /// the clean-up's, gets the bytes and whether every home was sized: 0 and false if the daemon
    /// could not be asked.
    void obtainTotalSizeOfOtherUsersOnSystem(SizeCompletion completion, UserFilter filter,
                                             SizeProgress progress, bool recalculationPermitted);
    /// Sizes the default candidates: migratable users other than the caller, whose homes are not
    /// redirected.
    void obtainTotalSizeOfOtherUsersOnSystem(SizeCompletion completion, SizeProgress progress,
                                             bool recalculationPermitted);

    /// Always the local volumes.
    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requestedClientScannerState;
    }

    // MigrationUtilitiesEventsListener, on the connection's queue.
    void cumulativeDeletedFiles(std::uint64_t files, std::uint64_t byteCount) override;
    void cumulativeOtherUsersSize(std::uint64_t size) override;

private:
    explicit PVUtilities_Client(std::shared_ptr<PVMirrorScanner> scanner);
    void connectToDaemon();
    std::vector<std::string> namesToSize(const UserFilter& filter) const;

    const std::shared_ptr<PVMirrorScanner> m_scanner;
    const Observable<PVScannerStateMask> m_requestedClientScannerState{PVScanningLocalVolumes};
    std::shared_ptr<ipc::Connection> m_daemonConnection;
    /// None when the connection failed before it could be used.
    std::optional<ipc::Proxy<PVDUtilitiesProtocol>> m_daemonProxy;

    // Each handler is touched only on its progress queue.
    DeletionProgress m_deletionProgressHandler;
    SizeProgress m_otherUserSizeProgressHandler;
    Queue m_deletionQueue = Queue::serial("Cleanup/Deletion");
    Queue m_deletionProgressQueue = Queue::serial("Deletion Progress");
    Queue m_otherUserSizeQueue = Queue::serial("Size Other Users");
    Queue m_otherUserSizeProgressQueue = Queue::serial("Size Other Users Progress");
};

} // namespace portavo
