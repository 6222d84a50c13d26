#pragma once

#include "platform/base/Format.h"
#include "platform/base/values/Value.h"
#include "service/protocol/PVPrimaryIdentifier.h"
#include "service/protocol/PVQPCClassWhitelist.h"

namespace portavo {

enum class PVMigrationServerType : std::uint64_t;

/// Every client of the daemon must hold this entitlement, with the value true.
inline constexpr std::string_view kPVDaemonConnectionEntitlementName =
    "com.quinvo.private.portavo.daemonclient";

/// How portavod and portavo-startup end when another process holds the root. A launcher then
/// waits for the daemon of the one that holds it, which may be starting too.
inline constexpr int kPVRootIsHeldExitStatus = 3;
/// The line that either says then on its error output, which a launcher keeps to itself: that is
/// no failure of the run.
inline std::string PVRootIsHeldLine(std::string_view program, std::string_view root) {
    return fmt::format("{}: {} is held by another process\n", program, root);
}

/// How a message names a system. None names no system.
using PVSystemID = std::optional<PVPrimaryIdentifier>;

/// What every service of the daemon but Debug offers. An unknown system gets an empty or a
/// negative answer.
class PortavoDaemonProtocol {
public:
    virtual ~PortavoDaemonProtocol() = default;

    /// The discovery that this client needs, as a PVScannerStateMask.
    virtual void requestScannerState(std::uint64_t mask) = 0;
    /// The request's property dictionary.
    virtual void submitMigrationRequest(const Dictionary& request) = 0;
    virtual void allUsersForSystem(const PVSystemID& system,
                                   ipc::Reply<std::vector<Dictionary>> reply) = 0;
    /// Answers whether the password is the user's, and whether it also opens the secure token of
    /// that name on this computer.
    virtual void validatePassword(const std::string& password, const std::string& user,
                                  const PVSystemID& system, ipc::Reply<bool, bool> reply) = 0;
    virtual void validateFDEPassword(const std::string& password, const PVSystemID& system,
                                     ipc::Reply<bool> reply) = 0;
    virtual void allGroupsForSystem(const PVSystemID& system,
                                    ipc::Reply<std::vector<Dictionary>> reply) = 0;
    virtual void migrationServerTypeForSystem(const PVSystemID& system,
                                              ipc::Reply<PVMigrationServerType> reply) = 0;
    virtual void migrationServerVersionForSystem(const PVSystemID& system,
                                                 ipc::Reply<std::optional<std::string>> reply) = 0;

    // Who may call what (docs/trust.md). What changes this computer or the daemon's work, mounts,
    // adds a source or checks a password is privileged: for the superuser and the setup account.
    using Self = PortavoDaemonProtocol;
    using Open = ipc::Operations<
        &Self::requestScannerState, // ends with the connection; listing sources needs it
        &Self::allUsersForSystem, &Self::allGroupsForSystem, &Self::migrationServerTypeForSystem,
        &Self::migrationServerVersionForSystem>;
    using Privileged = ipc::Operations<&Self::submitMigrationRequest, &Self::validatePassword,
                                       &Self::validateFDEPassword>;
    using Operations = ipc::Gated<Open, Privileged>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
