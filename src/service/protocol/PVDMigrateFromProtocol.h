#pragma once

#include "service/protocol/PVServerStart.h"
#include "service/protocol/PortavoDaemonProtocol.h"

namespace portavo {

/// The service that offers this computer as a source, for privileged peers only. The end of any
/// of its connections stops the serving. It calls MigrationPairingEventsListener.
class PVDMigrateFromProtocol : public virtual PortavoDaemonProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.MigrateFrom";

    virtual void canGenerateValidTXTRecordForSourcePath(const Path& sourcePath,
                                                        ipc::Reply<bool> reply) = 0;
    virtual void
    startServingRemoteDralsUsingSourcePath(const Path& sourcePath,
                                           const std::optional<std::string>& secretPassword,
                                           ipc::Reply<std::optional<PVServerStart>> reply) = 0;
    virtual void stopServingRemoteDrals() = 0;
    /// Confirms the code that was last sent to this client.
    virtual void acceptTrustedPassCode() = 0;
    virtual void rejectTrustedPassCode() = 0;

    // The service lets in only privileged peers, and says so of each of its own operations too.
    using Self = PVDMigrateFromProtocol;
    using Open = PortavoDaemonProtocol::Open;
    using Privileged = PortavoDaemonProtocol::Privileged::With<
        &Self::canGenerateValidTXTRecordForSourcePath,
        &Self::startServingRemoteDralsUsingSourcePath, &Self::stopServingRemoteDrals,
        &Self::acceptTrustedPassCode, &Self::rejectTrustedPassCode>;
    using Operations = ipc::Gated<Open, Privileged>;
};

} // namespace portavo
