#pragma once

#include "sources/network/PVSystem_Daemon_Network.h"

namespace portavo {

/// A Windows PC that runs the migration agent. Thread-safe.
// TODO(windows): its profile, users, components, sizing, file access and copier.
class PVSystem_Daemon_Windows final : public PVSystem_Daemon_Network {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::Windows; }
    PVSystemType systemType() const override { return PVSystemType::Windows; }
    void evaluateServerType() override { setMigrationServerType(PVMigrationServerType::Client); }
};

} // namespace portavo
