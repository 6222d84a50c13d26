#include "networking/actions/windows/PVNWindowsDelegateAction.h"

#include "platform/base/text/Text.h"

namespace portavo {

std::string PVNWindowsDelegateAction::description() const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_message)
        keys.push_back(key);
    return fmt::format("<{} {}: {}>", descriptionForActionID(actionID()), uniqueID(),
                       text::join(keys, ", "));
}

} // namespace portavo
