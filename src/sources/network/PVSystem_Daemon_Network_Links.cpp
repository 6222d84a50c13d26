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

} // namespace portavo
