#include "networking/actions/PVNMigrationInfoAction.h"

namespace portavo {

std::string PVNMigrationInfoAction::description() const {
    return fmt::format("<{} {}: request {} of type {}>", descriptionForActionID(actionID()),
                       uniqueID(), m_uuid, m_type);
}

Value PVNMigrationInfoAction::request() const {
    return Dictionary{{"RequestType", m_type}, {"RequestUUID", m_uuid}};
}

} // namespace portavo
