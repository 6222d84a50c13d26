#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/report/PVUsageTracing.h"
#include "networking/PVNConnection.h"
#include "networking/PVNNetworkCapabilities.h"
#include "networking/PVNNetworkLog.h"
#include "networking/PVNWirelessController.h"
#include "platform/base/queues/Notifications.h"
#include "platform/base/text/Localization.h"
#include "sources/PVConnectionFamilyTransformers.h"
#include "sources/network/PVSystem_Daemon_Network.h"

#include <algorithm>
#include <array>

namespace portavo {

using Network = PVSystem_Daemon_Network;

// What the rest of the system makes of the links in use: the connection methods and families,
// the recommendations and the report of established connections. They follow the session's
// interface types, re-read on the main queue one change after another.

namespace {

using enum PVConnectionMethod;

std::uint64_t bits(PVConnectionMethod method) {
    return static_cast<std::uint64_t>(method);
}

/// In the order they are listed before they are sorted.
constexpr std::array families{Thunderbolt, Tethra, WiFi, Ethernet};

} // namespace

PVConnectionMethod Network::alInterfaceToPVInterface(PVNetworkInterfaceType type) {
    return PVNNetworkCapabilities::methodForInterfaceType(type);
}

std::uint64_t Network::commonCapabilities() const {
    return PVNNetworkCapabilities::fillInPotentialCapabilitiesFrom(
               PVNNetworkCapabilities::localCapabilities()) &
           PVNNetworkCapabilities::fillInPotentialCapabilitiesFrom(bits(m_remoteCapabilities));
}

std::vector<PVNetworkInterfaceType> Network::getAllPossibleConnections() const {
    const std::uint64_t common = commonCapabilities();
    auto any = [&](std::initializer_list<PVConnectionMethod> methods) {
        return std::ranges::any_of(methods, [&](auto method) { return common & bits(method); });
    };
    std::vector<PVNetworkInterfaceType> types;
    if (any({WiFi, WiFiFast, WiFiFastest, SWAP}))
        types.push_back(PVNetworkInterfaceType::WiFi);
    if (any({QWDL}))
        types.push_back(PVNetworkInterfaceType::QWDL);
    if (any({Ethernet, EthernetFast, EthernetGigabit, EthernetTenGigabit}))
        types.push_back(PVNetworkInterfaceType::Ethernet);
    if (any({Tethra, Tethra400, Tethra800}))
        types.push_back(PVNetworkInterfaceType::Tethra);
    if (any({Thunderbolt}))
        types.push_back(PVNetworkInterfaceType::Thunderbolt);
    if (any({Loopback}))
        types.push_back(PVNetworkInterfaceType::Loopback);
    return types;
}

std::vector<PVConnectionMethod> Network::connectionFamilies() const {
    const std::uint64_t common = commonCapabilities();
    std::vector<PVConnectionMethod> sorted(families.begin(), families.end());
    std::ranges::stable_sort(sorted, {}, [&](PVConnectionMethod family) {
        return PVNNetworkCapabilities::speedRank(
            PVNNetworkCapabilities::fastestMethodForFamily(family, common));
    });
    return sorted;
}

std::vector<PVConnectionMethod> Network::fasterInterfaceRecommendations() const {
    const std::uint64_t common = commonCapabilities();
    const PVConnectionMethod inUse = m_effectiveConnectionMethod;
    std::vector<PVConnectionMethod> faster;
    bool passed = false;
    for (PVConnectionMethod family : connectionFamilies()) {
        if (!passed) {
            passed = family == inUse;
            continue;
        }
        if ((common & bits(family)) == bits(family))
            faster.insert(faster.begin(), family);
    }
    return faster;
}

std::string Network::getTransferMediumDescription() const {
    if (m_usedSWAP)
        return "SWAP";
    if (m_connectionMethodHasChanged)
        return "Mixed";
    switch (m_effectiveConnectionMethod.load()) {
    case None:
        return "None";
    case WiFi:
    case WiFiFast:
    case WiFiFastest:
        return "Wi-Fi";
    case QWDL:
        return "QWDL";
    case Ethernet:
    case EthernetFast:
    case EthernetGigabit:
        return "Ethernet";
    case Tethra:
    case Tethra400:
    case Tethra800:
        return "Tethra";
    case Thunderbolt:
        return "Thunderbolt";
    case Loopback:
        return "Loopback";
    default:
        return "Unknown";
    }
}

double Network::estimatedTransferRate() const {
    // The sample is in MiB per second, and half of it is what a migration can expect.
    if (state() == PVSystemState::Mounted)
        return m_activeConnectionBenchmark * 1024 * 1024 * 0.5;
    return 5242880.0;
}

bool Network::shouldSwitchToAccessPoint() const {
    return m_session->localInterfaceType().get() == PVNetworkInterfaceType::WiFi &&
           m_session->remoteInterfaceType().get() == PVNetworkInterfaceType::WiFi;
}

bool Network::hasSWAPConnection() const {
    const auto types = m_session->availableConnectionTypes();
    return std::ranges::find(types, PVNetworkInterfaceType::SWAP) != types.end();
}

void Network::attemptingWirelessSwitch(bool attempting) {
    store(m_attemptingWirelessSwitch, attempting, "isAttemptingWirelessSwitch");
    if (!attempting) {
        observeChange();
        return;
    }
    if (auto proxy = networkProxy())
        proxy->sourceDralInterfaceTypeChanged(localized("CONNECTION_TYPE_SWITCHING"),
                                              m_remoteConnectionMethod,
                                              PVConnectionFamilyIconType::Ethernet);
}

void Network::observeChange() {
    Queue::main().async([weak = std::weak_ptr<Network>(self<Network>())] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto local = self->m_session->localInterfaceType().get();
        const auto remote = self->m_session->remoteInterfaceType().get();
        // The link is as slow as its slower end.
        const auto chosen = std::min(self->m_session->localInterfaceType().get(),
                                     self->m_session->remoteInterfaceType().get());
        const PVConnectionMethod method = alInterfaceToPVInterface(chosen);
        const PVConnectionMethod current = self->m_effectiveConnectionMethod;
        if (!self->m_connectionMethodHasChanged && method != None && current != None &&
            method != current) {
            self->store(self->m_connectionMethodHasChanged, true, "connectionMethodHasChanged");
            self->store(self->m_usedSWAP, false, "usedSWAP");
        }
        if (chosen == PVNetworkInterfaceType::SWAP)
            self->store(self->m_usedSWAP, true, "usedSWAP");
        // Both ends first: whoever hears of the effective method then finds them agreeing.
        self->store(self->m_localConnectionMethod, alInterfaceToPVInterface(local),
                    "localConnectionMethod");
        self->store(self->m_remoteConnectionMethod, alInterfaceToPVInterface(remote),
                    "remoteConnectionMethod");
        self->store(self->m_effectiveConnectionMethod, method, "effectiveConnectionMethod");
        self->store(self->m_isCheckingForNewConnectionMethods,
                    self->m_session->isCheckingForNewConnectionMethods().get(),
                    "isCheckingForNewConnectionMethods");
        self->notifySourceConnectionChanged();
    });
}

void Network::followLinks() {
    observeChange();
    std::weak_ptr<Network> weak = self<Network>();
    auto changed = [weak](const auto&) {
        if (auto self = weak.lock())
            self->observeChange();
    };
    std::vector<Observation> observations;
    observations.push_back(m_session->localInterfaceType().observe(changed));
    observations.push_back(m_session->remoteInterfaceType().observe(changed));
    observations.push_back(m_session->isCheckingForNewConnectionMethods().observe(changed));
    observations.push_back(PVNWirelessController::sharedController().hostingAP().observe(changed));
    std::lock_guard lock(m_linkObservationsLock);
    m_linkObservations = std::move(observations);
}

void Network::notifySourceConnectionChanged() {
    if (!m_connected)
        return;
    auto proxy = networkProxy();
    if (!proxy)
        return;
    const PVConnectionMethod remote = m_remoteConnectionMethod;
    proxy->sourceDralInterfaceTypeChanged(
        PVConnectionFamilyNameTransformer().name(remote), remote,
        PVConnectionFamilyIconTypeTransformer::transformedValue(remote));
}

PVEstablishedConnections Network::organizeAllEstablishedConnections() const {
    auto entry = [](const PVNConnection& connection) {
        return PVEstablishedConnections::Connection{
            .localInterface = connection.localInterfaceType(),
            .remoteInterface = connection.remoteInterfaceType(),
            .sampleRate = connection.sample()};
    };
    PVEstablishedConnections report;
    if (auto active = activeConnection())
        report.activeConnection = entry(*active);
    for (const auto& connection : auxConnections())
        report.auxConnections.push_back(entry(*connection));
    return report;
}

Dictionary Network::allEstablishedConnections() const {
    const auto report = establishedConnections();
    if (!report)
        return {};
    auto value = report->toValue();
    return value.is(Value::Kind::Dictionary) ? value.dictionary() : Dictionary();
}

std::string Network::descriptionForUpdatedConnections(
    bool activeChanged, const std::shared_ptr<PVNConnection>& newActive, bool auxChanged,
    const std::vector<std::shared_ptr<PVNConnection>>& newAux) const {
    auto name = [](const std::shared_ptr<PVNConnection>& connection) {
        return connection ? connection->description() : std::string("(null)");
    };
    std::string text =
        "\n--------------- Established connections with Source updated ----------------\n";
    if (activeChanged)
        text += "*** Active connection changed ***\n";
    text += fmt::format("Last known Active connection\t:\t{}\n", name(activeConnection()));
    text += newActive ? fmt::format("New Active connection\t\t:\t{}\n", name(newActive))
                      : "New Active Connection\t\t:\tNone\n";
    if (auxChanged)
        text += "*** Aux connections changed ***\n";
    text += "Last known Aux connections\t:\n";
    int number = 0;
    for (const auto& connection : auxConnections())
        text += fmt::format("\t\t\t#{}\t:\t{}\n", ++number, name(connection));
    if (newAux.empty()) {
        text += "Current Aux Connections\t\t:\tNone\n";
    } else {
        text += "Current Aux Connections\t\t:\n";
        number = 0;
        for (const auto& connection : newAux)
            text += fmt::format("\t\t\t#{}\t:\t{}\n", ++number, name(connection));
    }
    text += "-------------------------------------------------------------------------------";
    return text;
}

void Network::sessionActiveConnectionAuxConnections(
    PVNNetworkSession&, const std::shared_ptr<PVNConnection>& active,
    const std::vector<std::shared_ptr<PVNConnection>>& aux) {
    const auto current = activeConnection();
    const bool activeChanged = (active || current) && current != active;
    const bool auxChanged = auxConnections() != aux;
    if (!activeChanged && !auxChanged)
        return;
    PVNNetworkLog::info("{}",
                        descriptionForUpdatedConnections(activeChanged, active, auxChanged, aux));
    if (activeChanged)
        m_activeConnection.set(active);
    if (auxChanged)
        m_auxConnections.set(aux);
    store(m_allEstablishedConnections, std::optional(organizeAllEstablishedConnections()),
          "allEstablishedConnections");
}

std::vector<std::string_view> Network::keysAffectedBy(std::string_view key) const {
    auto keys = PVSystem_Daemon::keysAffectedBy(key);
    if (key == "remoteCapabilities" || key == "remoteOSVersion")
        keys.push_back("commonCapabilities");
    if (key == "commonCapabilities" || key == "effectiveConnectionMethod")
        keys.push_back("connectionFamilies");
    if (key == "effectiveConnectionMethod" || key == "commonCapabilities" ||
        key == "remoteOSVersion" || key == "connectionFamilies")
        keys.push_back("fasterInterfaceRecommendations");
    return keys;
}

// The session's reports of its links.

void Network::sessionPromotedNewConnectionToActive(
    PVNNetworkSession&, const std::shared_ptr<PVNConnection>& connection) {
    if (connection)
        store(m_activeConnectionBenchmark, connection->sample(), "activeConnectionBenchmark");
}

void Network::sessionHasFasterConnectionAvailable(PVNNetworkSession& session) {
    PVNNetworkLog::info("{}", __func__);
    m_atomicConnectionQueue.async(
        [weak = std::weak_ptr<Network>(self<Network>()), session = session.shared_from_this()] {
            session->assumeFastestConnection();
            if (auto self = weak.lock())
                notifications::post(rebaseTimeEstimateNotification,
                                    std::shared_ptr<PVSystem_Daemon>(std::move(self)));
        });
}

void Network::sessionBenchmarkedSoftAP(PVNNetworkSession&, double softAPSample,
                                       double infrastructureSample) {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    tracing.swapBenchmark = softAPSample;
    tracing.swapComparisonToInfrastructure = softAPSample / infrastructureSample;
}

} // namespace portavo
