#pragma once

#include "platform/base/queues/Observable.h"
#include "platform/ipc/Proxy.h"
#include "service/protocol/MigrationPairingEventsListener.h"
#include "service/protocol/PVDMigrateFromProtocol.h"

namespace portavo {

/// Serves this computer as the source of another over the network, through the daemon. Its
/// properties change on the connection's queue, but usingSharedSecretPassword() on the caller's;
/// observers that touch views move to the main queue themselves. Thread-safe.
///
/// The passcode is for the user's eyes: it is neither logged nor written anywhere.
class PVMigrationFrom_Client : public MigrationPairingEventsListener,
                               public std::enable_shared_from_this<PVMigrationFrom_Client> {
public:
    static std::shared_ptr<PVMigrationFrom_Client> create();
    ~PVMigrationFrom_Client() override;

    /// Blocks. False also when the daemon cannot be reached.
    bool canGenerateValidTXTRecord() const;
    /// Block until the daemon has answered, or the connection has failed; then serving and
    /// unableToStartServerReason tell. Not to be called on the connection's queue.
    void startServingRemoteDralsWithSecretPassword(const std::optional<std::string>& password);
    void startServingRemoteDralsUsingSourcePath(const Path& sourcePath,
                                                const std::optional<std::string>& password);
    void stopServingRemoteDrals() const;
    void acceptTrustedPassCode() const;
    void rejectTrustedPassCode() const;

    Observable<std::optional<std::uint64_t>> passcode;
    /// Set once serving was started with a password, and never cleared.
    Observable<bool> usingSharedSecretPassword{false};
    Observable<bool> paired{false};
    Observable<bool> serving{false};
    /// A PVServerStart::Reason; 0 unless serving did not start.
    Observable<std::uint64_t> unableToStartServerReason{0};
    /// Set for good once the connection has failed.
    Observable<bool> daemonCrashed{false};

    // MigrationPairingEventsListener, on the connection's queue.
    void receiveUpdatedPasscode(std::optional<std::uint64_t> passcode) override;
    void pairingCompleted() override;

private:
    PVMigrationFrom_Client() = default;
    void connectToDaemon();

    std::shared_ptr<ipc::Connection> m_daemonConnection;
    ipc::Proxy<PVDMigrateFromProtocol> m_daemonProxy;
};

} // namespace portavo
