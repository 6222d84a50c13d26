#include "networking/actions/windows/PVNWindowsSizingAction.h"

namespace portavo {

std::string PVNWindowsSizingAction::description() const {
    if (!m_componentIdentifier)
        return fmt::format("<{} {}: cancel>", descriptionForActionID(actionID()), uniqueID());
    return fmt::format("<{} {}: component {}>", descriptionForActionID(actionID()), uniqueID(),
                       *m_componentIdentifier);
}

Value PVNWindowsSizingAction::request() const {
    if (!m_componentIdentifier)
        return Dictionary{{"Cancel", true}};
    return Dictionary{{"ComponentID", *m_componentIdentifier}};
}

} // namespace portavo
