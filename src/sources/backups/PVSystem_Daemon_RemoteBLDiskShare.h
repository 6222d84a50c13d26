#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// A share of a network backup device. Its location is the share's URL. Thread-safe.
// TODO(backups): mounting, credentials and the search for backups.
class PVSystem_Daemon_RemoteBLDiskShare : public PVSystem_Daemon {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::RemoteBLDiskShare; }
    PVSystemType systemType() const override { return PVSystemType::RemoteDiskShare; }
    bool isInternal() const override { return false; }
    bool selectableSystem() const override { return false; }
    bool isMountableByUser() const override { return true; }
    bool isMounted() const override { return state() == PVSystemState::Mounted; }

    void mount() override { mount(true); }
    /// The state tells the outcome.
    void mount(bool /*searchForBackups*/) { setState(PVSystemState::MountFailed); }

    /// Makes a backup or a disk image that lies on the share one of its children.
    void registerBackloreSystem(const std::shared_ptr<PVSystem_Daemon>& system) {
        m_backloreSystems.with([&](Systems& systems) {
            std::erase(systems, system);
            systems.push_back(system);
        });
        didChange("childSystems");
    }
    Systems childSystems() const override { return m_backloreSystems.get(); }

private:
    Guarded<Systems> m_backloreSystems;
};

} // namespace portavo
