#pragma once

#include "networking/PVConnectionMethod.h"
#include "networking/PVNNetworkSession.h"
#include "networking/PVNSecurityProvider.h"
#include "networking/PVNetworkProtocol.h"
#include "platform/base/queues/Queue.h"
#include "platform/base/queues/Semaphore.h"
#include "service/protocol/PVEstablishedConnections.h"
#include "sources/PVSystem_Daemon.h"

#include <functional>
#include <mutex>

namespace portavo {

class MigrationProgressEventsListener;

/// Where a network source's session stands.
enum class PVNetworkState : std::uint64_t {
    Idle = 0,
    /// The session measures its links before it becomes active.
    MeasuringLinks = 1,
    Active = 2,
};

/// Another computer on the local network that offers itself as a source, made from what its
/// advertisement said. It answers from that record until it is connected; then its files come
/// through its network proxy into a local cache, which becomes its path.
///
/// Thread-safe: questions come from the engine, the endpoints and the steps, and the session's
/// callbacks on the session's threads. The record never changes after creation.
class PVSystem_Daemon_Network : public PVSystem_Daemon,
                                public PVNNetworkSessionDelegate,
                                public PVNSecurityProviderDelegate {
public:
    /// Posted when the session has moved to a faster link, so that estimates of the time left
    /// start again from the new rate. Its object is the source, as a
    /// std::shared_ptr<PVSystem_Daemon>.
    static constexpr std::string_view rebaseTimeEstimateNotification =
        "PVRebaseTimeEstimateHolePunch";

    /// The session is not connected yet. `record` is the advertisement as discovery hands it on,
    /// with "pass" added when the pairing code is known.
    static std::shared_ptr<PVSystem_Daemon_Network>
    create(std::shared_ptr<PVNNetworkSession> session, std::string serviceName, PVNTxtRecord record,
           std::string serviceType = PVNMigrationServiceType);
    ~PVSystem_Daemon_Network() override;

    /// "netmigration://<type>/<name>".
    static Url URLWithType(std::string_view type, std::string_view name);
    /// A long-term identifier that finds the source by its system name.
    static std::optional<PVLongTermIdentifier>
    longTermIdentifierWithNameMatch(const std::optional<std::string>& name);
    /// The greyed model icon that stands for a source that cannot be used; none for an unknown
    /// model.
    static std::optional<Icon> getSadAndGrayIconForModel(std::string_view model, unsigned size);

    PVSystemClass systemClass() const override { return PVSystemClass::Network; }
    PVSystemType systemType() const override { return PVSystemType::NetworkSource; }

    // Identity

    /// The advertised UUID, or else the URL.
    std::optional<PVPrimaryIdentifier> primaryIdentifier() const override;
    bool matchesLongTermIdentifier(const PVLongTermIdentifier& identifier) const override;
    const Url& url() const { return m_url; }
    const std::string& serviceName() const { return m_serviceName; }
    const std::string& serviceType() const { return m_serviceType; }
    std::optional<std::string> networkUUID() const { return m_networkUUID; }
    /// The digest of the key that the source advertised: the only one that it may present.
    std::optional<std::string> serverKeyDigest() const;
    /// The record as it was received, with "pass".
    const PVNTxtRecord& descriptionData() const { return m_descriptionData; }

    // Answers from the record

    bool isNetworkSystem() const override { return true; }
    bool isMountableByUser() const override { return true; }
    bool isInternal() const override { return false; }
    std::string getTypeDescription() const override { return "Network"; }
    std::string accessibilityDescription() const override;
    std::string description() const override;
    std::shared_ptr<PVSystem_FileManagerProtocol> createFileManager() override;
    bool isEncrypted() const override;
    bool isDefaultEffaceable() const override;
    bool isCaseSensitive() const override;
    /// The source keeps its system on a read-only volume beside its data volume.
    bool remoteIsROSV() const;
    /// 1 when the record says none.
    std::uint64_t protocolVersion() const;
    std::optional<std::string> systemName() const override;
    std::optional<std::string> volumeName() const override;
    std::string extendedDescription() const override;
    std::string displayState() const;
    std::optional<std::string> productVersion() const override { return m_remoteOSVersion; }
    std::optional<std::string> remoteOSVersion() const { return m_remoteOSVersion; }
    std::optional<std::string> remoteClientVersion() const { return m_remoteClientVersion; }
    std::optional<std::string> relaycastHint() const { return m_relaycastHint; }
    PVConnectionMethod remoteCapabilities() const { return m_remoteCapabilities; }
    /// The pairing code that this computer shows; none before the keys are known.
    std::optional<std::uint64_t> passcode() const;
    std::optional<Icon> volumeIcon() const override;

    // Reading its files

    bool enumeratesDirectlyFromDatavolume() const override { return remoteIsROSV(); }
    std::shared_ptr<PVCopyEngineCopier> copier() override;
    std::unique_ptr<PVPathEnumerationProtocol>
    filesystemEnumeratorAtRelativePath(const Path& relativePath,
                                       const std::vector<Path>& skippingPaths,
                                       bool sizeRequired) override;
    void evaluateServerType() override;
    void cancelDataTransfers() override;
    void resumeDataTransfers() override;

    // The connection

    bool isMounted() const override { return state() == PVSystemState::Mounted; }
    /// Clears any credential, then connects on a thread of its own.
    void mount() override;
    /// The credential replaces the person's confirmation of the code. It is never logged.
    void mountWithCredentials(const std::string& credentials) override;
    /// Connects on the caller's thread, which it blocks until the attempt ends.
    void mountSync();
    /// True once the connection stands. The state follows on the main queue.
    virtual bool connectSession();
    /// Tells the source that the migration is over and closes every link.
    void unmount() override;

    std::shared_ptr<PVNNetworkSession> session() const { return m_session; }
    /// Null until a connection has stood.
    std::shared_ptr<PVNetworkSourceProxy> networkProxy() const { return m_networkProxy.get(); }
    std::shared_ptr<PVNetworkSourceProxy> remoteProxy() const override { return networkProxy(); }
    /// The proxy, as the listener that relays the engine's progress to the source.
    std::shared_ptr<MigrationProgressEventsListener> statusDelegate() const;
    virtual bool disallowsIPV6() const { return false; }

    bool connected() const { return m_connected; }
    bool connectOK() const { return m_connectOK; }
    bool connecting() const { return m_connecting; }
    bool determiningFastestConnection() const { return m_determiningFastestConnection; }
    /// The pairing reached the decision on the source's certificate.
    bool sourceKnowsPasscode() const { return m_sourceKnowsPasscode; }
    PVNetworkState networkState() const { return m_networkState; }
    std::optional<std::string> secretPassword() const override { return m_secretPassword.get(); }
    void setSecretPassword(std::optional<std::string> password);

    /// The user-name conversion that the proxy is given: the target's name for a source user
    /// who is migrated, none while no migration runs.
    static std::optional<std::string> convertedUserName(const std::string& name);
    static std::optional<std::string> convertedGroupName(const std::string& name);

    // The links

    PVConnectionMethod effectiveConnectionMethod() const { return m_effectiveConnectionMethod; }
    /// This computer's end of the link.
    PVConnectionMethod localConnectionMethod() const { return m_localConnectionMethod; }
    bool connectionMethodHasChanged() const { return m_connectionMethodHasChanged; }
    /// Whether the link in use runs over a software access point.
    bool usedSWAP() const { return m_usedSWAP; }
    /// In MiB per second.
    double activeConnectionBenchmark() const { return m_activeConnectionBenchmark; }
    bool isAttemptingWirelessSwitch() const { return m_attemptingWirelessSwitch; }
    /// {"activeConnection": …, "auxConnections": […]}, each {"localInterface", "remoteInterface",
    /// "sampleRate"}; what is absent or empty is left out.
    Dictionary allEstablishedConnections() const;
    /// Called around a move onto a software access point.
    virtual void attemptingWirelessSwitch(bool attempting);
    /// Whether the session has a link over a software access point.
    virtual bool hasSWAPConnection() const;
    /// The source's end of the link.
    PVConnectionMethod remoteConnectionMethod() const { return m_remoteConnectionMethod; }
    bool isCheckingForNewConnectionMethods() const { return m_isCheckingForNewConnectionMethods; }
    /// The common capabilities when the source was found.
    std::uint64_t availableConnectionMethods() const { return m_availableConnectionMethods; }
    /// What both computers could link over, each side's families filled in.
    std::uint64_t commonCapabilities() const;
    /// One interface type for each family that the two share.
    std::vector<PVNetworkInterfaceType> getAllPossibleConnections() const;
    /// The four families, the slowest first by their fastest shared method.
    std::vector<PVConnectionMethod> connectionFamilies() const;
    /// The shared families faster than the one in use, the fastest first.
    std::vector<PVConnectionMethod> fasterInterfaceRecommendations() const;
    std::string getTransferMediumDescription() const override;
    /// Bytes per second: half the active link's sample while mounted.
    double estimatedTransferRate() const override;
    /// Both ends on Wi-Fi: a software access point may be faster.
    bool shouldSwitchToAccessPoint() const override;
    /// Reads the session's links again, on the main queue.
    void observeChange();
    /// Tells the source over which link it is reached.
    void notifySourceConnectionChanged();
    std::shared_ptr<PVNConnection> activeConnection() const { return m_activeConnection.get(); }
    std::vector<std::shared_ptr<PVNConnection>> auxConnections() const {
        return m_auxConnections.get();
    }
    /// The report of the active and the other links; empty until the session has told any.
    PVEstablishedConnections organizeAllEstablishedConnections() const;
    /// The same as organizeAllEstablishedConnections() gave when the links last changed.
    std::optional<PVEstablishedConnections> establishedConnections() const {
        return m_allEstablishedConnections.get();
    }
    /// The report that is logged when the links change.
    std::string descriptionForUpdatedConnections(
        bool activeChanged, const std::shared_ptr<PVNConnection>& newActive, bool auxChanged,
        const std::vector<std::shared_ptr<PVNConnection>>& newAux) const;
    /// The method of a link whose end is of that interface type; None for any other type.
    static PVConnectionMethod alInterfaceToPVInterface(PVNetworkInterfaceType type);

    // The session's callbacks, on its threads

    void sessionPeerNamedUpdatedTxtRecord(PVNNetworkSession& session, const std::string& peerName,
                                          const PVNTxtRecord& txtRecord) override;
    bool sessionShouldAcceptPeerWithAddress(PVNNetworkSession& session,
                                            const std::string& address) override;
    void sessionDiscoveredPeerNamed(PVNNetworkSession& session,
                                    const std::string& peerName) override;
    void sessionPeerDisappeared(PVNNetworkSession& session, const std::string& peerName) override;
    void sessionFailedToResolvePeerNamed(PVNNetworkSession& session, const std::string& peerName,
                                         int errorCode) override;
    void sessionResolvedPeerNamed(PVNNetworkSession& session, const std::string& peerName,
                                  const PVNTxtRecord& txtRecord) override;
    void sessionDidFailConnectionToPeerNamed(PVNNetworkSession& session,
                                             const std::string& peerName) override;
    void sessionDetectedNetworkConfigurationChanged(PVNNetworkSession& session) override;
    void sessionDeterminingFastestConnection(PVNNetworkSession& session) override;
    void sessionHasFasterConnectionAvailable(PVNNetworkSession& session) override;
    void
    sessionPromotedNewConnectionToActive(PVNNetworkSession& session,
                                         const std::shared_ptr<PVNConnection>& connection) override;
    void
    sessionFinishedSamplingConnection(PVNNetworkSession& session,
                                      const std::shared_ptr<PVNConnection>& connection) override;
    void sessionIsActive(PVNNetworkSession& session) override;
    void sessionNewIncomingStream(PVNNetworkSession& session, PVNStream& stream) override;
    void sessionStreamClosing(PVNNetworkSession& session, PVNStream& stream) override;
    void sessionInterrupted(PVNNetworkSession& session,
                            const std::shared_ptr<PVNConnection>& connection, bool active,
                            bool didReplaceActive) override;
    void sessionBenchmarkedSoftAP(PVNNetworkSession& session, double softAPSample,
                                  double infrastructureSample) override;
    void sessionShouldSuspendFurtherActions(PVNNetworkSession& session, bool suspend) override;
    void sessionActiveConnectionAuxConnections(
        PVNNetworkSession& session, const std::shared_ptr<PVNConnection>& active,
        const std::vector<std::shared_ptr<PVNConnection>>& aux) override;

    // The TLS layer's questions

    /// This computer's identity.
    std::vector<std::shared_ptr<const PVNIdentity>> localCertificates() override;
    /// Only the key that the source advertised, from which the code shown was derived, passes.
    bool shouldAcceptPeerCertificates(const std::vector<PVNCertificate>& chain) override;

    std::optional<PVProperty> property(std::string_view key) override;

protected:
    /// Follow it with initialize(). A source made with the defaults is reached by no session.
    explicit PVSystem_Daemon_Network(
        std::shared_ptr<PVNNetworkSession> session = PVNNetworkSession::create(),
        std::string serviceName = {}, PVNTxtRecord record = {},
        std::string serviceType = PVNMigrationServiceType);
    /// The part of creation that needs the shared pointer.
    void initialize();

    /// The proxy kind of this source.
    virtual std::shared_ptr<PVNetworkSourceProxy> makeNetworkProxy();
    /// Once the connection stands, before the source is said to be mounted: what a client reads
    /// of a mounted source must be there by then, as the state reaches it after what changed
    /// before.
    virtual void connectionStands() {}
    /// Starts the session's attempt, which ends in one of the callbacks that wake connectSession().
    virtual void connectToPeerNamed(const std::string& peerName);
    /// The record's value, if it has one.
    std::optional<std::string> recordValue(std::string_view key) const;
    std::shared_ptr<PVNNetworkSessionDelegate> delegatePointer();
    std::shared_ptr<PVNSecurityProviderDelegate> securityDelegatePointer();

    std::vector<std::string_view> keysAffectedBy(std::string_view key) const override;
    /// After a connection stands: reads the links, and again whenever the session's interface
    /// types or its search for links, or the hosting of an access point, change.
    void followLinks();

private:
    void setConnected(bool connected);
    /// Lets the proxy send while the source is connected, and holds its senders back otherwise.
    void tellProxyConnected();
    void setNetworkState(PVNetworkState state);
    void setSourceKnowsPasscode(bool knows);
    void stateDidChange();
    /// Clears what an earlier attempt left: semaphore signals and observations.
    void prepareAttempt();

    const std::shared_ptr<PVNNetworkSession> m_session;
    const std::string m_serviceName;
    const std::string m_serviceType;
    const Url m_url;
    const PVNTxtRecord m_descriptionData;
    const std::optional<std::string> m_remoteOSVersion;
    const std::optional<std::string> m_networkUUID;
    const std::optional<std::string> m_relaycastHint;
    const std::optional<std::string> m_remoteClientVersion;
    const PVConnectionMethod m_remoteCapabilities;

    std::atomic<bool> m_connected = false;
    std::atomic<bool> m_connectOK = false;
    std::atomic<bool> m_connecting = false;
    std::atomic<bool> m_determiningFastestConnection = false;
    std::atomic<bool> m_sourceKnowsPasscode = false;
    std::atomic<bool> m_connectionMethodHasChanged = false;
    std::atomic<bool> m_usedSWAP = false;
    std::atomic<bool> m_attemptingWirelessSwitch = false;
    std::atomic<PVNetworkState> m_networkState = PVNetworkState::Idle;
    std::atomic<PVConnectionMethod> m_effectiveConnectionMethod = PVConnectionMethod::None;
    std::atomic<PVConnectionMethod> m_localConnectionMethod = PVConnectionMethod::None;
    std::atomic<double> m_activeConnectionBenchmark = 0;
    Guarded<std::optional<std::string>> m_secretPassword;
    Guarded<std::shared_ptr<PVNetworkSourceProxy>> m_networkProxy;
    std::mutex m_proxyConnectedLock;
    mutable Guarded<std::optional<Icon>> m_icon;
    mutable std::once_flag m_iconComputed;

    /// Wakes the connecting thread. Replaced at each attempt, so that a signal left by a
    /// reconnection or a late failure cannot end the next attempt's wait.
    Guarded<Semaphore> m_waitForCallbackSemaphore;
    /// Serialises this source's switches from one link to another.
    const Queue m_atomicConnectionQueue;
    Observation m_stateObservation;

    // Of the links, written on the main queue by observeChange() unless said otherwise.
    std::atomic<PVConnectionMethod> m_remoteConnectionMethod = PVConnectionMethod::None;
    std::atomic<bool> m_isCheckingForNewConnectionMethods = false;
    std::atomic<std::uint64_t> m_availableConnectionMethods = 0;
    /// On the session's threads.
    Guarded<std::shared_ptr<PVNConnection>> m_activeConnection;
    Guarded<std::vector<std::shared_ptr<PVNConnection>>> m_auxConnections;
    Guarded<std::optional<PVEstablishedConnections>> m_allEstablishedConnections;
    std::vector<Observation> m_linkObservations;
    std::mutex m_linkObservationsLock;
};

} // namespace portavo
