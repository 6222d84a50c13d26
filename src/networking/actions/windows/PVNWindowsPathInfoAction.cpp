#include "networking/actions/windows/PVNWindowsPathInfoAction.h"

namespace portavo {

std::string PVNWindowsPathInfoAction::description() const {
    return fmt::format("<{} {}: {} paths{}>", descriptionForActionID(actionID()), uniqueID(),
                       m_paths.size(), m_sizeDirectories ? ", sizing folders" : "");
}

Value PVNWindowsPathInfoAction::request() const {
    return Dictionary{{"Paths", Value::arrayOf(m_paths)}, {"SizeDirectories", m_sizeDirectories}};
}

} // namespace portavo
