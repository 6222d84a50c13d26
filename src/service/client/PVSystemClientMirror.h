#pragma once

#include "service/client/PVClientMirrorSeams.h"
#include "service/client/PVSystem_Client.h"

namespace portavo {

/// How the service clients see a system mirror: its network properties as observables that
/// follow the mirror's own. One for each mirror, so that it can be compared by identity.
class PVSystemClientMirror final : public PVSystemMirror {
public:
    static std::shared_ptr<PVSystemClientMirror> create(std::shared_ptr<PVSystem_Client> system);

    const std::shared_ptr<PVSystem_Client>& mirror() const { return m_system; }

    PVSystemID primaryIdentifier() const override { return m_system->primaryIdentifier(); }
    std::shared_ptr<const PVSystem> system() const override { return m_system; }
    PVSystemState state() const override { return m_system->state(); }
    bool isNetworkSystem() const override { return m_system->isNetworkSystem(); }
    bool isAttemptingWirelessSwitch() const override;

    const Observable<bool>& connected() const override { return m_connected; }
    const Observable<std::string>& fasterInterfaceRecommendation() const override {
        return m_recommendation;
    }
    const Observable<PVConnectionMethod>& effectiveConnectionMethod() const override {
        return m_method;
    }
    const Observable<PVEstablishedConnections>& allEstablishedConnections() const override {
        return m_connections;
    }

private:
    explicit PVSystemClientMirror(std::shared_ptr<PVSystem_Client> system)
        : m_system(std::move(system)) {}
    void copyNetworkProperties();

    const std::shared_ptr<PVSystem_Client> m_system;
    Observable<bool> m_connected{false};
    Observable<std::string> m_recommendation;
    Observable<PVConnectionMethod> m_method{PVConnectionMethod::None};
    Observable<PVEstablishedConnections> m_connections;
    Observation m_observation;
};

} // namespace portavo
