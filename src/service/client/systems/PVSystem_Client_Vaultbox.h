#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a network backup device. Thread-safe.
class PVSystem_Client_Vaultbox : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::Vaultbox; }
    std::uint64_t defaultUIRank() const override { return 11; }
    /// The backup badge, or none when the resources lack it.
    std::optional<Icon> idBadge() const override;
};

} // namespace portavo
