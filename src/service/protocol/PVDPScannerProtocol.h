#pragma once

#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

/// The service that follows the sources and acts on them. It calls MigratableEventsListener.
class PVDPScannerProtocol : public virtual PortavoDaemonProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.SelectSource";

    /// A share whose address the user has typed.
    virtual void addNonChimewellRemoteShare(const Url& share) = 0;
    virtual void mount(const PVSystemID& system) = 0;
    virtual void mountWithPassword(const PVSystemID& system, const std::string& password) = 0;
    virtual void unmount(const PVSystemID& system) = 0;
    /// Answers the discovery that runs, as a PVScannerStateMask.
    virtual void actualScannerState(ipc::Reply<std::uint64_t> reply) = 0;
    /// Makes a source of the dated backup at `volumeURL`.
    virtual void primaryIDForNewSystemCreatedWithMountPoint(
        const Path& mountPoint, const std::optional<std::string>& zaDiskID,
        const std::optional<Url>& remoteDiskID, const Path& volumeURL,
        ipc::Reply<PVSystemID> reply) = 0;
    virtual void setFinalSelectionForSystemWithPrimaryIdentifier(const PVSystemID& system) = 0;

    using Self = PVDPScannerProtocol;
    using Open = PortavoDaemonProtocol::Open::With<&Self::actualScannerState>;
    using Privileged = PortavoDaemonProtocol::Privileged::With<
        &Self::addNonChimewellRemoteShare, // every client would list it, the superuser's too
        &Self::mount, &Self::mountWithPassword, &Self::unmount,
        &Self::primaryIDForNewSystemCreatedWithMountPoint,
        &Self::setFinalSelectionForSystemWithPrimaryIdentifier>;
    using Operations = ipc::Gated<Open, Privileged>;
};

} // namespace portavo
