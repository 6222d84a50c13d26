#pragma once

#include "networking/actions/PVNAction.h"

#include <cstdint>
#include <string>

namespace portavo {

/// Tells the source that a migration from it starts.
class PVNMigrationInfoAction final : public PVNAction {
public:
    PVNActionID actionID() const override { return PVNActionID::MigrationInfo; }
    std::string description() const override;

    void setMigrationRequestType(std::uint64_t type) { m_type = type; }
    void setMigrationRequestUUID(std::string uuid) { m_uuid = std::move(uuid); }

protected:
    Value request() const override;

private:
    std::uint64_t m_type = 0;
    std::string m_uuid;
};

} // namespace portavo
