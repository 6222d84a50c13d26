#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a backup disk. Thread-safe.
class PVSystem_Client_BackloreDisk : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::BackloreDisk; }
    std::uint64_t defaultUIRank() const override { return 8; }
};

} // namespace portavo
