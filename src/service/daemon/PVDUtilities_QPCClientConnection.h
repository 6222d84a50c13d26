#pragma once

#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDUtilitiesProtocol.h"

namespace portavo {

/// What an upgrade leaves of the system that it replaced, on this computer.
inline constexpr std::string_view PVPreviousSystemLocation = "/Previous System";

/// The endpoint of RDUtils: privileged odd jobs. A peer of any user id may clear the migrated mark
/// of its own account and size the homes; the rest is for a privileged peer. It acts on an account
/// only for the user id that it is bound to. Every operation answers with a flag or a number, and
/// logs its errors.
///
/// The client's calls run on the connection's queue and hold it while they work: preparing the
/// restart for up to 5 seconds and its writes, a deletion for the whole walk.
class PVDUtilities_QPCClientConnection final : public PVDQPCClientConnection,
                                               public PVDUtilitiesProtocol {
public:
    static constexpr Seconds bootOnceTimeout = 5s;
    /// Between the deletion's progress reports.
    static constexpr Seconds deletionProgressInterval = 2s;

    static std::shared_ptr<PVDUtilities_QPCClientConnection> createForUID(std::uint32_t uid);

    void exportOn(ipc::Connection& connection) override;
    std::uint32_t uid() const { return m_uid; }

    // PVDUtilitiesProtocol
    void unmarkRDRecordAfterMigrationWithReply(ipc::Reply<bool> reply) override;
    void unlockVolumeKeybagForUID(std::uint32_t uid, const Data& accessControl,
                                  ipc::Reply<std::int32_t> reply) override;
    void lockVolumeKeybagForUID(std::uint32_t uid, ipc::Reply<std::int32_t> reply) override;
    void enrollIntoBetaProgram(std::int64_t program, ipc::Reply<bool> reply) override;
    void prepareToShove(ipc::Reply<bool> reply) override;
    void removePreviousSystemFolderWithAuthorization(const Data& authorization,
                                                     ipc::Reply<bool> reply) override;
    void obtainTotalSizeOfOtherUsersOnSystem(bool recalculationPermitted,
                                             const std::vector<std::string>& includeUsers,
                                             ipc::Reply<std::uint64_t, bool> reply) override;

    /// Deletes the folder bottom up, and stops at the first item that cannot go.
    void removePreviousSystemFolderWithReply(const ipc::Reply<bool>& reply, const Path& directory);
    void sendDeletionProgressUpdate(std::uint64_t files, std::uint64_t bytes);
    void sendUserSizeProgressUpdate(std::uint64_t bytes);

protected:
    std::string_view className() const override { return "PVDUtilities_QPCClientConnection"; }

private:
    explicit PVDUtilities_QPCClientConnection(std::uint32_t uid) : m_uid(uid) {}

    static bool requestAwaitsShove();
    bool requestBootOnce();
    bool writeMigrationCookie(const std::optional<std::string>& prebootIdentifier);
    bool writeBootFile(const std::optional<std::string>& prebootIdentifier);

    const std::uint32_t m_uid;
};

} // namespace portavo
