#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVHaulwaySSL.h"
#include "networking/PVNConnection.h"
#include "networking/PVNNetworkLog.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <thread>

namespace portavo {

using Network = PVSystem_Daemon_Network;

// Entry points

void Network::mount() {
    mountWithCredentials({});
}

void Network::mountWithCredentials(const std::string& credentials) {
    setSecretPassword(credentials.empty() ? std::nullopt : std::optional(credentials));
    std::thread([self = self<Network>()] { self->mountSync(); }).detach();
}

void Network::mountSync() {
    connectSession();
}

std::shared_ptr<PVNNetworkSessionDelegate> Network::delegatePointer() {
    return {self<Network>(), static_cast<PVNNetworkSessionDelegate*>(this)};
}

std::shared_ptr<PVNSecurityProviderDelegate> Network::securityDelegatePointer() {
    return {self<Network>(), static_cast<PVNSecurityProviderDelegate*>(this)};
}

std::shared_ptr<PVNetworkSourceProxy> Network::makeNetworkProxy() {
    return PVNetworkSourceProxy::create(m_session);
}

void Network::connectToPeerNamed(const std::string& peerName) {
    m_session->connectToPeerNamed(peerName);
}

void Network::prepareAttempt() {
    // A reconnection or a failure after the last attempt may have signalled the old one.
    m_waitForCallbackSemaphore.set(Semaphore());
}

bool Network::connectSession() {
    m_connectOK = false;
    const PVSystemState current = state();
    if (current != PVSystemState::NotMounted && current != PVSystemState::MountFailed)
        return false;
    setState(PVSystemState::Mounting);
    prepareAttempt();
    const Semaphore semaphore = m_waitForCallbackSemaphore.get();

    const std::string peerName = m_serviceName;
    PVNNetworkLog::info("Connecting {}", peerName);
    m_connecting = true;

    m_session->setDelegate(delegatePointer());
    m_session->setDisallowsIPV6(disallowsIPV6());
    m_session->setProtocolVersion(protocolVersion());
    if (m_remoteOSVersion &&
        (*m_remoteOSVersion == "10.6" || m_remoteOSVersion->starts_with("10.6.")))
        m_session->setPactwire106Compatibility(true);
    m_session->setSecurityProviderDelegate(securityDelegatePointer());
    connectToPeerNamed(peerName);

    // Each callback that ends the connecting signals once, and the session ends every attempt
    // with one. It is waited for even when it came before this wait: its signal would end the
    // wait for the measuring at once.
    semaphore.wait();
    auto failed = [this] {
        setState(PVSystemState::MountFailed);
        setSourceKnowsPasscode(false);
        return false;
    };
    if (!m_connectOK)
        return failed();
    if (m_determiningFastestConnection) {
        semaphore.wait();
        // The links may have failed while they were measured.
        if (!m_connectOK)
            return failed();
    }

    auto proxy = makeNetworkProxy();
    if (!proxy) {
        PVNNetworkLog::error("{}: No proxy can be made for the source", peerName);
        return failed();
    }
    proxy->setUsernameConversionBlock(convertedUserName);
    proxy->setGroupnameConversionBlock(convertedGroupName);
    {
        // The session may have become active before there was a proxy to tell, and its link
        // may go while the proxy is handed over.
        const std::lock_guard lock(m_proxyConnectedLock);
        proxy->setConnected(m_connected);
        m_networkProxy.set(proxy);
    }

    auto access = fileSystem();
    if (!access || !access->activate()) {
        PVNNetworkLog::info("Activating the remote file system failed for {}",
                            location() ? location()->description() : peerName);
        setState(PVSystemState::MountFailed);
        return false;
    }
    setPath(access->slash());
    connectionStands();

    Queue::main().async([weak = std::weak_ptr<Network>(self<Network>())] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!self->m_connectOK)
            self->setState(PVSystemState::MountFailed);
        else
            self->setState(self->m_connected ? PVSystemState::Mounted : PVSystemState::MountFailed);
    });
    followLinks();
    return true;
}

void Network::unmount() {
    if (auto proxy = networkProxy())
        proxy->sendActionToAffirmMigrationHasCompleted();
    PVNNetworkLog::info("Tearing down the connection with the Source");
    m_session->closeAllConnections();
    setState(PVSystemState::NotMounted);
    setSourceKnowsPasscode(false);
    m_connectOK = false;
    m_determiningFastestConnection = false;
    m_connecting = false;
    if (auto proxy = networkProxy()) {
        proxy->setConnected(false);
        proxy->cancel();
    }
    setConnected(false);
    setNetworkState(PVNetworkState::Idle);
}

// Name conversions for the source's archives

std::optional<std::string> Network::convertedUserName(const std::string& name) {
    const auto request = PVManager::currentRequest();
    if (!request)
        return std::nullopt;
    std::string converted = name;
    for (const PVSharedUserEntry& entry : request->usersToTransfer()) {
        const PVUserEntry user = entry->get();
        if (user.shortName == name && user.newShortName)
            converted = *user.newShortName;
    }
    return converted;
}

std::optional<std::string> Network::convertedGroupName(const std::string& name) {
    if (!PVManager::currentRequest())
        return std::nullopt;
    return name;
}

// The session's callbacks, on its threads

void Network::sessionFailedToResolvePeerNamed(PVNNetworkSession&, const std::string& peerName,
                                              int /*errorCode*/) {
    PVNNetworkLog::info("{}: {}", __func__, peerName);
    if (m_connecting) {
        m_connecting = false;
        m_waitForCallbackSemaphore.get().signal();
    }
}

void Network::sessionDidFailConnectionToPeerNamed(PVNNetworkSession&, const std::string& peerName) {
    PVNNetworkLog::info("{}: {}", __func__, peerName);
    m_connecting = false;
    m_connectOK = false;
    PVNNetworkLog::info("No active connection and no aux connections - will display alert");
    setConnected(false);
    tellProxyConnected();
    if (state() != PVSystemState::Mounted)
        setState(PVSystemState::MountFailed);
    m_waitForCallbackSemaphore.get().signal();
}

void Network::sessionDeterminingFastestConnection(PVNNetworkSession&) {
    PVNNetworkLog::info("{}", __func__);
    m_connectOK = true;
    m_determiningFastestConnection = true;
    m_connecting = false;
    setNetworkState(PVNetworkState::MeasuringLinks);
    m_waitForCallbackSemaphore.get().signal();
}

void Network::sessionIsActive(PVNNetworkSession&) {
    PVNNetworkLog::info("{}", __func__);
    m_connectOK = true;
    m_determiningFastestConnection = false;
    m_connecting = false;
    PVNNetworkLog::info("sessionIsActive: Connected, will remove alert if any");
    setConnected(true);
    tellProxyConnected();
    setNetworkState(PVNetworkState::Active);
    m_waitForCallbackSemaphore.get().signal();
}

void Network::sessionInterrupted(PVNNetworkSession& session,
                                 const std::shared_ptr<PVNConnection>& /*connection*/, bool active,
                                 bool didReplaceActive) {
    PVNNetworkLog::info("{} active: {} replaced: {}", __func__, active, didReplaceActive);
    auto disconnect = [this] {
        setConnected(false);
        tellProxyConnected();
    };
    if (active && didReplaceActive) {
        PVNNetworkLog::info(
            "Active connection seems to have been replaced by aux - no need to display alert");
    } else if (active) {
        PVNNetworkLog::info("Active connection was not replaced - will display alert");
        disconnect();
    } else if (!session.activeConnection() && !session.otherConnectionsAvailable()) {
        PVNNetworkLog::info("No active connection, no aux connections - will display alert");
        disconnect();
    } else {
        PVNNetworkLog::info("{} and {} - no need to display alert",
                            session.activeConnection() ? "Have an active connection"
                                                       : "No active connection",
                            session.otherConnectionsAvailable() ? "have aux connections"
                                                                : "have no aux connections");
    }
}

void Network::tellProxyConnected() {
    // Under the lock the proxy takes the latest value, whichever thread tells it last.
    const std::lock_guard lock(m_proxyConnectedLock);
    if (auto proxy = networkProxy())
        proxy->setConnected(m_connected);
}

void Network::sessionShouldSuspendFurtherActions(PVNNetworkSession&, bool suspend) {
    if (auto proxy = networkProxy())
        proxy->setConnected(!suspend);
}

bool Network::sessionShouldAcceptPeerWithAddress(PVNNetworkSession&, const std::string&) {
    return true;
}

void Network::sessionDiscoveredPeerNamed(PVNNetworkSession&, const std::string& peerName) {
    PVNNetworkLog::info("{}: {}", __func__, peerName);
}

void Network::sessionPeerDisappeared(PVNNetworkSession&, const std::string& peerName) {
    PVNNetworkLog::info("{}: {}", __func__, peerName);
}

void Network::sessionResolvedPeerNamed(PVNNetworkSession&, const std::string& peerName,
                                       const PVNTxtRecord&) {
    PVNNetworkLog::info("{}: {}", __func__, peerName);
}

void Network::sessionNewIncomingStream(PVNNetworkSession&, PVNStream&) {
    PVNNetworkLog::info("{}", __func__);
}

void Network::sessionStreamClosing(PVNNetworkSession&, PVNStream&) {
    PVNNetworkLog::verbose("{}", __func__);
}

void Network::sessionPeerNamedUpdatedTxtRecord(PVNNetworkSession&, const std::string&,
                                               const PVNTxtRecord&) {
    PVNNetworkLog::verbose("{}", __func__);
}

void Network::sessionDetectedNetworkConfigurationChanged(PVNNetworkSession&) {}

void Network::sessionFinishedSamplingConnection(PVNNetworkSession&,
                                                const std::shared_ptr<PVNConnection>&) {}

// The TLS layer's questions

std::vector<std::shared_ptr<const PVNIdentity>> Network::localCertificates() {
    PVNNetworkLog::verbose("{}", __func__);
    auto identity = PVHaulwaySSL::identity();
    if (!identity) {
        PVNNetworkLog::error("No identity to connect with: {}", identity.error());
        return {};
    }
    return {*identity};
}

bool Network::shouldAcceptPeerCertificates(const std::vector<PVNCertificate>& chain) {
    PVNNetworkLog::verbose("{}", __func__);
    // The code that the person compares was derived from the advertised key: any other key is
    // someone else, and without one there is nobody to pair with.
    const auto advertised = serverKeyDigest();
    if (chain.empty() || !advertised || advertised->empty() ||
        chain.front().keyDigest != *advertised)
        return false;
    setSourceKnowsPasscode(true);
    return true;
}

} // namespace portavo
