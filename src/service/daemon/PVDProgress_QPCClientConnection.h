#pragma once

#include "service/daemon/PVDQPCClientConnection.h"
#include "service/protocol/PVDProgressProtocol.h"

namespace portavo {

/// The endpoint of Progress: a listener of the engine that forwards its events to the client, one
/// way and without waiting, and answers and steers the current migration.
///
/// Events come from the engine's fan-out on its queues, state changes from the main queue, the
/// client's calls on the connection's queue.
class PVDProgress_QPCClientConnection final : public PVDQPCClientConnection,
                                              public PVDProgressProtocol,
                                              public MigrationProgressEventsListener {
public:
    static std::shared_ptr<PVDProgress_QPCClientConnection> create();

    void exportOn(ipc::Connection& connection) override;
    void start() override;
    void invalidate() override;

    // PVDProgressProtocol
    void getCurrentSystemAttributes(
        ipc::Reply<std::optional<std::string>, std::optional<Icon>> reply) override;
    void sourceSystemForCurrentMigration(ipc::Reply<PVSystemID, std::uint64_t> reply) override;
    void
    currentMigrationState(ipc::Reply<PVRequestType, PVEngineState, PVRequestState> reply) override;
    void copiedUsers(ipc::Reply<bool> reply) override;
    void currentIncompatibleApps(ipc::Reply<Array> reply) override;
    /// The listener's question, which the fan-out never asks.
    using MigrationProgressEventsListener::currentIncompatibleApps;
    void cleanupAnyZombieBackloreDirectories() override;
    void verifyAndCreateIAUserWithPassword(const std::string& password,
                                           ipc::Reply<std::optional<Error>> reply) override;
    void getAllEstablishedConnections(
        ipc::Reply<std::optional<PVEstablishedConnections>> reply) override;
    void getAllPossibleConnections(
        ipc::Reply<std::optional<std::vector<PVNetworkInterfaceType>>> reply) override;
    void networkInterfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply)
        override;
    void cancelCurrentRequest() override;
    void acknowledgeCompletedRequest() override;
    void isEngineDoneWithRequestReplyBlock(
        ipc::Reply<bool, PVRequestState, std::optional<std::vector<Error>>> reply) override;
    void userDeclinedSoftAP() override;

    // MigrationProgressEventsListener, from the engine's fan-out
    void engineStartedWithRequestUUID(const std::string& uuid,
                                      PVRequestType migrationType) override;
    void engineProcessingText(const PVProcessingText& text) override;
    void enginePercentDone(std::optional<double> percent) override;
    void engineMinutesRemaining(double minutes, std::optional<double> rate) override;
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void engineStatus(const std::string& key, const std::vector<std::string>& arguments) override;
    void engineWillBecomeNonCancellable() override;
    void engineDidBecomeCancellable() override;
    /// The fan-out's call is dropped: the endpoint sends the state from its own observation, so
    /// that the client hears of each change once.
    void engineStateChanged(PVEngineState) override {}
    void sourceDralInterfaceTypeChanged(const std::string& name, PVConnectionMethod type,
                                        PVConnectionFamilyIconType icon) override;
    void wirelessAccessPointCreated(const std::string& name, const std::string& password) override;
    void wirelessAccessPointDestroyed() override;
    void associatedWithWirelessNetwork(bool associated) override;
    void attemptingWirelessNetworkSwitch(bool attempting, bool manual) override;

protected:
    std::string_view className() const override { return "PVDProgress_QPCClientConnection"; }

private:
    PVDProgress_QPCClientConnection() = default;

    /// The client's listener.
    ipc::Proxy<MigrationProgressEventsListener> events() const {
        return remote<MigrationProgressEventsListener>();
    }

    Observation m_engineStateObservation;
};

} // namespace portavo
