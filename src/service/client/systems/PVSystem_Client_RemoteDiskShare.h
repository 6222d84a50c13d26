#pragma once

#include "service/client/systems/PVSystem_Client_RemoteBLDiskShare.h"

namespace portavo {

/// The mirror of a network disk share. Thread-safe.
class PVSystem_Client_RemoteDiskShare : public PVSystem_Client_RemoteBLDiskShare {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::RemoteDiskShare; }
    std::string displayName() const override { return humanName().value_or(""); }
};

} // namespace portavo
