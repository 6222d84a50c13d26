#pragma once

#include "networking/PVConnectionMethod.h"
#include "platform/base/Icon.h"
#include "service/protocol/MigrationProgressEventsListener.h"
#include "service/protocol/PVEngineProgressStatus.h"
#include "service/protocol/PVEstablishedConnections.h"
#include "service/protocol/PVRequestEnums.h"
#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

/// The service that follows and steers the migration. It calls MigrationProgressEventsListener.
class PVDProgressProtocol : public virtual PortavoDaemonProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.Progress";

    /// Answers this computer's name and icon.
    virtual void getCurrentSystemAttributes(
        ipc::Reply<std::optional<std::string>, std::optional<Icon>> reply) = 0;
    /// Answers the source, and the PVScannerStateMask that its kind needs.
    virtual void sourceSystemForCurrentMigration(ipc::Reply<PVSystemID, std::uint64_t> reply) = 0;
    virtual void
    currentMigrationState(ipc::Reply<PVRequestType, PVEngineState, PVRequestState> reply) = 0;
    virtual void copiedUsers(ipc::Reply<bool> reply) = 0;
    virtual void currentIncompatibleApps(ipc::Reply<Array> reply) = 0;
    virtual void cleanupAnyZombieBackloreDirectories() = 0;
    /// Answers none once the setup administrator's account has been made.
    virtual void verifyAndCreateIAUserWithPassword(const std::string& password,
                                                   ipc::Reply<std::optional<Error>> reply) = 0;

    // These answer none unless the current request's source is a network computer.
    virtual void
    getAllEstablishedConnections(ipc::Reply<std::optional<PVEstablishedConnections>> reply) = 0;
    virtual void getAllPossibleConnections(
        ipc::Reply<std::optional<std::vector<PVNetworkInterfaceType>>> reply) = 0;
    /// Answers the families of links, slowest first, and the link in use.
    virtual void networkInterfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply) = 0;

    virtual void cancelCurrentRequest() = 0;
    virtual void acknowledgeCompletedRequest() = 0;
    /// Done is every state from Awaiting Shove on, and only then are there errors and warnings.
    virtual void isEngineDoneWithRequestReplyBlock(
        ipc::Reply<bool, PVRequestState, std::optional<std::vector<Error>>> reply) = 0;
    virtual void userDeclinedSoftAP() = 0;

    using Self = PVDProgressProtocol;
    using Open = PortavoDaemonProtocol::Open::With<
        &Self::getCurrentSystemAttributes, &Self::sourceSystemForCurrentMigration,
        &Self::currentMigrationState, &Self::copiedUsers, &Self::currentIncompatibleApps,
        &Self::getAllEstablishedConnections, &Self::getAllPossibleConnections,
        &Self::networkInterfacesAvailable, &Self::isEngineDoneWithRequestReplyBlock>;
    using Privileged = PortavoDaemonProtocol::Privileged::With<
        &Self::cleanupAnyZombieBackloreDirectories, &Self::verifyAndCreateIAUserWithPassword,
        &Self::cancelCurrentRequest, &Self::acknowledgeCompletedRequest, &Self::userDeclinedSoftAP>;
    using Operations = ipc::Gated<Open, Privileged>;
};

} // namespace portavo
