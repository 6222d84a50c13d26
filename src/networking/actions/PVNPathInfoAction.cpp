#include "networking/actions/PVNPathInfoAction.h"

namespace portavo {

std::string PVNPathInfoAction::description() const {
    return fmt::format("<{} {}: {} paths, {} keys>", descriptionForActionID(actionID()), uniqueID(),
                       m_paths.size(), m_keys.size());
}

Value PVNPathInfoAction::request() const {
    Array paths;
    for (const Path& path : m_paths)
        paths.emplace_back(Data{path.string()});
    return Dictionary{{"Paths", std::move(paths)}, {"Keys", Value::arrayOf(m_keys)}};
}

} // namespace portavo
