#pragma once

#include "service/client/PVSystem_Client.h"

namespace portavo {

/// The mirror of a previous system that was archived on a volume. Thread-safe.
class PVSystem_Client_ArchiveAndInstallBased : public PVSystem_Client {
public:
    PVSystemClass systemClass() const override { return PVSystemClass::ArchiveAndInstallBased; }
    std::uint64_t defaultUIRank() const override { return 6; }
    std::string displayName() const override;
    std::optional<std::string> displayState() const override;
};

} // namespace portavo
