#pragma once

#include "sources/PVSystem_Daemon.h"

namespace portavo {

/// A mounted backup data volume: the parent under which its backups are listed. Thread-safe.
// TODO(backups): its name, icon and children.
class PVSystem_Daemon_BackloreDisk : public PVSystem_Daemon {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BackloreDisk; }
    PVSystemType systemType() const override { return PVSystemType::BackloreDisk; }
    bool selectableSystem() const override { return false; }
};

} // namespace portavo
