#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/queues/Observable.h"
#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDMigrateFromProtocol.h"

namespace portavo {

/// The endpoint of MigrateFrom: passes the client's wishes for serving this computer as a source
/// to the manager, and relays the server's pairing code and the end of pairing to the client. The
/// server decides what each step may do; this endpoint tracks no state but the last code.
///
/// The client's calls run on the connection's queue; the server's announcements on its own thread.
class PVDMigrateFrom_QPCClientConnection final : public PVDQPCClientConnection,
                                                 public PVDMigrateFromProtocol {
public:
    /// Posted by the server, with the code under the key "Passcode".
    static constexpr std::string_view trustNotification = "NMV3_TRUST";
    static constexpr std::string_view pairedNotification = "NMV3_PAIRED";

    static std::shared_ptr<PVDMigrateFrom_QPCClientConnection> create();

    void exportOn(ipc::Connection& connection) override;
    void start() override;
    void invalidate() override;

    /// The last code that the server announced, unless it was rejected.
    std::optional<std::uint64_t> trustedPasscode() const { return m_trustedPasscode.get(); }

    // PVDMigrateFromProtocol
    void canGenerateValidTXTRecordForSourcePath(const Path& sourcePath,
                                                ipc::Reply<bool> reply) override;
    void
    startServingRemoteDralsUsingSourcePath(const Path& sourcePath,
                                           const std::optional<std::string>& secretPassword,
                                           ipc::Reply<std::optional<PVServerStart>> reply) override;
    void stopServingRemoteDrals() override;
    void acceptTrustedPassCode() override;
    void rejectTrustedPassCode() override;

protected:
    std::string_view className() const override { return "PVDMigrateFrom_QPCClientConnection"; }

private:
    PVDMigrateFrom_QPCClientConnection() = default;

    Guarded<std::optional<std::uint64_t>> m_trustedPasscode;
    Observation m_trustObservation;
    Observation m_pairedObservation;
};

} // namespace portavo
