#include "engine/PVUsageTracing.h"
#include "networking/PVNConnection.h"
#include "networking/PVNNetworkLog.h"
#include "platform/base/Notifications.h"
#include "sources/network/PVSystem_Daemon_Network.h"

namespace portavo {

using Network = PVSystem_Daemon_Network;

// The session's reports of its links. What the rest of the system makes of the links in use (the
// connection methods and families, the recommendations and the report of established
// connections) follows the session's interface types.

void Network::sessionPromotedNewConnectionToActive(
    PVNNetworkSession&, const std::shared_ptr<PVNConnection>& connection) {
    if (connection)
        m_activeConnectionBenchmark = connection->sample();
}

void Network::sessionHasFasterConnectionAvailable(PVNNetworkSession& session) {
    PVNNetworkLog::info("{}", __func__);
    m_atomicConnectionQueue.async(
        [weak = std::weak_ptr<Network>(self<Network>()), session = session.shared_from_this()] {
            session->assumeFastestConnection();
            if (auto self = weak.lock())
                notifications::post("PVRebaseTimeEstimateHolePunch");
        });
}

void Network::sessionBenchmarkedSoftAP(PVNNetworkSession&, double softAPSample,
                                       double infrastructureSample) {
    PVUsageTracing& tracing = PVUsageTracing::sharedInstance();
    tracing.swapBenchmark = softAPSample;
    tracing.swapComparisonToInfrastructure = softAPSample / infrastructureSample;
}

Dictionary Network::allEstablishedConnections() const {
    auto describe = [](const PVNConnection& connection) {
        return Value(Dictionary{
            {"localInterface", static_cast<std::int64_t>(connection.localInterfaceType())},
            {"remoteInterface", static_cast<std::int64_t>(connection.remoteInterfaceType())},
            {"sampleRate", connection.sample()}});
    };
    Dictionary report;
    if (auto active = m_session->activeConnection())
        report.emplace("activeConnection", describe(*active));
    Array aux;
    for (const auto& connection : m_session->auxConnections())
        aux.push_back(describe(*connection));
    if (!aux.empty())
        report.emplace("auxConnections", std::move(aux));
    return report;
}

// TODO(network): the families from the shared capabilities, sorted by their fastest method, and
// the recommendations among them. Until then none is known, and none is recommended.

std::vector<PVConnectionMethod> Network::connectionFamilies() const {
    return {};
}

std::vector<PVConnectionMethod> Network::fasterInterfaceRecommendations() const {
    return {};
}

} // namespace portavo
