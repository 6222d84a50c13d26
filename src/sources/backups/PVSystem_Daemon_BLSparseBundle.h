#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// A backup disk image: the parent of the backups inside it. Thread-safe.
// TODO(backups): attaching, its children and its facts.
class PVSystem_Daemon_BLSparseBundle : public PVSystem_Daemon {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BLSparseBundle; }
    PVSystemType systemType() const override { return PVSystemType::BackloreSparseBundle; }
    bool isMounted() const override { return state() == PVSystemState::Mounted; }

    /// Attaches the image and looks for the backups in it. The state tells the outcome.
    void mountSparseBundleBackupsWithPassword(const std::optional<std::string>& /*password*/) {
        setState(PVSystemState::MountFailed);
    }
};

} // namespace portavo
