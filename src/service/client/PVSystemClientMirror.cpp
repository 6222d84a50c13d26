#include "service/client/PVSystemClientMirror.h"

#include "service/client/systems/PVSystem_Client_Network.h"

#include <algorithm>

namespace portavo {

std::shared_ptr<PVSystemClientMirror>
PVSystemClientMirror::create(std::shared_ptr<PVSystem_Client> system) {
    std::shared_ptr<PVSystemClientMirror> mirror(new PVSystemClientMirror(std::move(system)));
    mirror->copyNetworkProperties();
    if (dynamic_cast<const PVSystem_Client_Network*>(mirror->m_system.get())) {
        mirror->m_observation = mirror->m_system->observeProperties(
            [weak = std::weak_ptr(mirror)](const std::string& key) {
                static constexpr std::string_view copied[] = {
                    "connected", "fasterInterfaceRecommendation", "effectiveConnectionMethod",
                    "allEstablishedConnections"};
                if (std::ranges::find(copied, key) == std::end(copied))
                    return;
                if (auto self = weak.lock())
                    self->copyNetworkProperties();
            });
    }
    return mirror;
}

bool PVSystemClientMirror::isAttemptingWirelessSwitch() const {
    const auto* network = dynamic_cast<const PVSystem_Client_Network*>(m_system.get());
    return network && network->isAttemptingWirelessSwitch();
}

void PVSystemClientMirror::copyNetworkProperties() {
    const auto* network = dynamic_cast<const PVSystem_Client_Network*>(m_system.get());
    if (!network)
        return;
    // Stored only when changed, so that observers hear of changes alone.
    if (m_connected.get() != network->connected())
        m_connected.set(network->connected());
    if (auto text = network->fasterInterfaceRecommendation(); m_recommendation.get() != text)
        m_recommendation.set(text);
    const auto method = static_cast<PVConnectionMethod>(network->effectiveConnectionMethod());
    if (m_method.get() != method)
        m_method.set(method);
    auto connections =
        PVEstablishedConnections::fromValue(Value(network->allEstablishedConnections()))
            .value_or(PVEstablishedConnections());
    if (!(m_connections.get() == connections))
        m_connections.set(connections);
}

} // namespace portavo
