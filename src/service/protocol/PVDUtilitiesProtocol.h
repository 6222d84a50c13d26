#pragma once

#include "platform/security/KeyBag.h"
#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

inline constexpr std::string_view PVCleanupPreviousSystemAuthorizationRight =
    "com.quinvo.portavo.cleanup";

/// The service of privileged odd jobs. It calls MigrationUtilitiesEventsListener.
class PVDUtilitiesProtocol : public virtual PortavoDaemonProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.RDUtils";

    /// Answers whether the caller's account is still marked as migrated, so false is success.
    virtual void unmarkRDRecordAfterMigrationWithReply(ipc::Reply<bool> reply) = 0;
    // These answer the key-bag service's status, where 0 is success.
    virtual void unlockVolumeKeybagForUID(std::uint32_t uid, const Data& accessControl,
                                          ipc::Reply<std::int32_t> reply) = 0;
    virtual void lockVolumeKeybagForUID(std::uint32_t uid, ipc::Reply<std::int32_t> reply) = 0;

    virtual void enrollIntoBetaProgram(std::int64_t program, ipc::Reply<bool> reply) = 0;
    /// Has the next start-up put the staged items in place.
    virtual void prepareToShove(ipc::Reply<bool> reply) = 0;
    /// Takes the external form of an authorization for PVCleanupPreviousSystemAuthorizationRight.
    virtual void removePreviousSystemFolderWithAuthorization(const Data& authorization,
                                                             ipc::Reply<bool> reply) = 0;
    /// Answers the bytes in the homes of the users with those short names, and whether the sizing
    /// completed: false when no user was named, or homes that would have had to be sized anew are
    /// left out.
    virtual void obtainTotalSizeOfOtherUsersOnSystem(bool recalculationPermitted,
                                                     const std::vector<std::string>& includeUsers,
                                                     ipc::Reply<std::uint64_t, bool> reply) = 0;

    using Self = PVDUtilitiesProtocol;
    using Open = PortavoDaemonProtocol::Open::With<
        &Self::unmarkRDRecordAfterMigrationWithReply, // the caller's own account only
        &Self::obtainTotalSizeOfOtherUsersOnSystem>;
    using Privileged = PortavoDaemonProtocol::Privileged::With<
        // The user id is the caller's word, not its own, and 0 would say success.
        ipc::answering<&Self::unlockVolumeKeybagForUID, KeyBag::notPermitted>,
        ipc::answering<&Self::lockVolumeKeybagForUID, KeyBag::notPermitted>,
        &Self::enrollIntoBetaProgram, &Self::prepareToShove,
        &Self::removePreviousSystemFolderWithAuthorization>;
    using Operations = ipc::Gated<Open, Privileged>;
    static constexpr ipc::ClassNames allowedClasses{};
};

} // namespace portavo
