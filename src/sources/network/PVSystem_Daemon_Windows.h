#pragma once

#include "sources/network/PVSystem_Daemon_Network.h"

namespace portavo {

/// A Windows PC that runs the migration agent. Thread-safe.
// TODO(windows): its profile, users, components, sizing, file access and copier.
class PVSystem_Daemon_Windows final : public PVSystem_Daemon_Network {
public:
    static std::shared_ptr<PVSystem_Daemon_Windows>
    create(std::shared_ptr<PVNNetworkSession> session, std::string serviceName, PVNTxtRecord record,
           std::string serviceType = PVNMigrationServiceType) {
        std::shared_ptr<PVSystem_Daemon_Windows> system(new PVSystem_Daemon_Windows(
            std::move(session), std::move(serviceName), std::move(record), std::move(serviceType)));
        system->initialize();
        return system;
    }
    /// The icon of a PC.
    static Icon pcModelIcon() { return Icon{"public.generic-pc"}; }

    PVSystemClass systemClass() const override { return PVSystemClass::Windows; }
    PVSystemType systemType() const override { return PVSystemType::Windows; }
    bool shouldSwitchToAccessPoint() const override { return false; }
    void evaluateServerType() override { setMigrationServerType(PVMigrationServerType::Client); }

private:
    using PVSystem_Daemon_Network::PVSystem_Daemon_Network;
};

} // namespace portavo
