#pragma once

#include "platform/base/Guarded.h"
#include "platform/base/Icon.h"
#include "platform/ipc/Proxy.h"
#include "service/client/PVClientMirrorSeams.h"
#include "service/protocol/PVDProgressProtocol.h"

namespace portavo {

/// The assistant's view of the running migration. It answers questions about the engine and the
/// request, passes the engine's events to its delegate, and follows the mirror of the request's
/// source for the delegate and its own observers.
///
/// Queries block their caller, on any thread, until the daemon has answered or the connection
/// has failed. Events reach the delegate on the connection's queue, but those that come from the
/// source's mirror, which arrive on the main queue. Thread-safe.
class PVProgress_Client : public MigrationProgressEventsListener,
                          public PVMirrorScannerClient,
                          public PVMirrorChangesListener,
                          public std::enable_shared_from_this<PVProgress_Client> {
public:
    /// What changed() names, besides the observables.
    struct Property {
        static constexpr std::string_view sourceSystem = "sourceSystem";
        static constexpr std::string_view fasterInterfaceRecommendation =
            "fasterInterfaceRecommendation";
        static constexpr std::string_view effectiveConnectionMethod = "effectiveConnectionMethod";
        static constexpr std::string_view allEstablishedConnections = "allEstablishedConnections";
    };

    /// The end of a run, as the engine reported it.
    struct Completion {
        PVRequestState completed{};
        PVRequestState advancingTo{};
        std::vector<Error> errorsAndWarnings;
    };

    static std::shared_ptr<PVProgress_Client>
    create(std::weak_ptr<MigrationProgressEventsListener> delegate = {},
           std::shared_ptr<PVMirrorScanner> scanner = PVMirrorScanner::shared());
    ~PVProgress_Client() override;

    // Queries and commands. A failed call leaves what the caller passed in place and otherwise
    // answers false or none.

    void currentEngineState(PVEngineState* engineState, PVRequestType* requestType,
                            PVRequestState* requestState) const;
    bool copiedUsers() const;
    /// The source of the request in flight, or an empty identifier while the daemon has not
    /// found it, which a request waits for at its start; none when the daemon could not answer.
    std::optional<PVSystemID> sourceSystemForCurrentMigration() const;
    bool hasIncompatibleApps() override;
    std::optional<Array> currentIncompatibleApps() const;
    // The listener's overload, which the daemon calls, stays in sight beside it.
    using MigrationProgressEventsListener::currentIncompatibleApps;
    void cleanupAnyZombieBackloreDirectories() const;
    /// None once the account is made; the daemon's refusal, or the connection's error when the
    /// daemon could not answer. The password goes to the daemon and nowhere else.
    std::optional<Error> verifyAndCreateIAUserWithPassword(const std::string& password) const;
    std::optional<PVEstablishedConnections> getAllEstablishedConnections() const;
    std::optional<std::vector<PVNetworkInterfaceType>> getAllPossibleConnections() const;
    void networkInterfacesAvailable(std::optional<std::vector<PVConnectionMethod>>* available,
                                    PVConnectionMethod* current) const;
    void acknowledgeCompletedRequest() const;
    /// False with state Unknown and no list when the daemon could not answer.
    bool isEngineDoneWithRequestState(PVRequestState* requestState,
                                      std::optional<std::vector<Error>>* errorsAndWarnings) const;
    void cancelCurrentRequest() const;
    void userDeclinedSoftAP() const;

    // Life

    void stopObserving();
    /// Ends the connection and the observations, and lets go of the delegate.
    void tearDown();
    void getCurrentSystemAttributes();
    void tryToObtainSourceSystem();

    // The run and the source

    std::shared_ptr<PVSystemMirror> sourceSystem() const { return m_sourceSystem.get(); }
    PVSystemID sourceSystemID() const { return m_sourceSystemID.get(); }
    /// The source's, for a network source; else empty.
    std::string fasterInterfaceRecommendation() const;
    /// The source's, for a network source; else 0.
    PVConnectionMethod effectiveConnectionMethod() const;
    bool stoppedObserving() const { return m_stoppedObserving.get(); }

    /// Announces a Property on the thread that changed it.
    Signal<std::string_view> changed;
    /// This computer serves as the source. Its owner may set it.
    Observable<bool> toAnotherDral{false};
    Observable<bool> hostingWirelessAP{false};
    Observable<bool> connectedToWirelessAP{false};
    Observable<std::optional<std::string>> currentSystemName;
    Observable<std::optional<Icon>> currentSystemDisplayIcon;
    /// The completion of the current run, heard whether or not there is a delegate; none until
    /// then, and again from the next engine start. A client connected from the start keeps what
    /// a later one would miss: the daemon replays a completion only while it awaits the
    /// acknowledgement.
    Observable<std::optional<Completion>> currentCompletion;

    const Observable<PVScannerStateMask>& requestedClientScannerState() const override {
        return m_requestedClientScannerState;
    }

    // PVMirrorChangesListener, on the main queue
    void systemScannerAddedSystem(const std::shared_ptr<PVSystemMirror>& system) override;

    // MigrationProgressEventsListener, on the connection's queue
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void engineStateChanged(PVEngineState state) override;
    void engineStartedWithRequestUUID(const std::string& uuid,
                                      PVRequestType migrationType) override;
    void engineProcessingText(const PVProcessingText& text) override;
    void enginePercentDone(std::optional<double> percent) override;
    void engineMinutesRemaining(double minutes, std::optional<double> megabytesPerSecond) override;
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void engineStatus(const std::string& key, const std::vector<std::string>& arguments) override;
    void engineWillBecomeNonCancellable() override;
    void engineDidBecomeCancellable() override;
    void sourceDralInterfaceTypeChanged(const std::string& name, PVConnectionMethod type,
                                        PVConnectionFamilyIconType icon) override;
    void engineSetToAnotherDral(bool toAnotherDral) override;
    void wirelessAccessPointCreated(const std::string& name, const std::string& password) override;
    void wirelessAccessPointDestroyed() override;
    void associatedWithWirelessNetwork(bool associated) override;
    void attemptingWirelessNetworkSwitch(bool attempting, bool manual) override;

private:
    PVProgress_Client(std::weak_ptr<MigrationProgressEventsListener> delegate,
                      std::shared_ptr<PVMirrorScanner> scanner);
    void connectToDaemon();
    void observeSource(const PVSystemMirror& source);
    /// Calls the delegate, if there is one, with what it does.
    template <typename Function>
    void tellDelegate(Function&& function) const {
        if (const auto delegate = m_delegate.get().lock())
            function(*delegate);
    }

    const std::shared_ptr<PVMirrorScanner> m_scanner;
    Guarded<std::weak_ptr<MigrationProgressEventsListener>> m_delegate;
    Observable<PVScannerStateMask> m_requestedClientScannerState{0};
    Guarded<std::shared_ptr<ipc::Connection>> m_daemonConnection;
    ipc::Proxy<PVDProgressProtocol> m_daemonProxy;
    Guarded<std::shared_ptr<PVSystemMirror>> m_sourceSystem;
    Guarded<PVSystemID> m_sourceSystemID;
    /// Of the source's mirror. Touched on the main queue, and by stopObserving().
    Guarded<std::vector<Observation>> m_sourceObservations;
    Guarded<bool> m_stoppedObserving{false};
};

} // namespace portavo
