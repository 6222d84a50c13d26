#include "networking/actions/PVNLegacyPathingAction.h"

#include <algorithm>
#include <array>

namespace portavo {
namespace {

constexpr std::array<std::string_view, 13> operations = {
    "usedSize",
    "freeSize",
    "sizeForAbsolutePath",
    "systemPaths",
    "childrenAtPath",
    "childrenAtPathExcluding",
    "childrenAtPathExcludingExpanding",
    "directoriesAtPath",
    "bundleInformationAtPaths",
    "incompatibleAppsInfoForPaths",
    "itemAttributesAtPaths",
    "itemCRCsAtPaths",
    "sizeForPaths",
};

Value pathList(const std::vector<Path>& paths) {
    Array list;
    for (const Path& path : paths)
        list.emplace_back(Data{path.string()});
    return list;
}

} // namespace

bool PVNLegacyPathingAction::isKnownOperation(std::string_view operation) {
    return std::ranges::find(operations, operation) != operations.end();
}

std::unique_ptr<PVNLegacyPathingAction>
PVNLegacyPathingAction::create(std::string operation, std::vector<Path> paths,
                               std::vector<Path> omitPaths) {
    if (!isKnownOperation(operation))
        return nullptr;
    return std::unique_ptr<PVNLegacyPathingAction>(
        new PVNLegacyPathingAction(std::move(operation), std::move(paths), std::move(omitPaths)));
}

PVNLegacyPathingAction::PVNLegacyPathingAction(std::string operation, std::vector<Path> paths,
                                               std::vector<Path> omitPaths)
    : m_operation(std::move(operation)),
      m_paths(std::move(paths)),
      m_omitPaths(std::move(omitPaths)) {}

std::string PVNLegacyPathingAction::description() const {
    return fmt::format("<{} {}: {} of {} paths{}>", descriptionForActionID(actionID()), uniqueID(),
                       m_operation, m_paths.size(),
                       m_paths.size() == 1 ? " " + m_paths.front().string() : std::string());
}

Value PVNLegacyPathingAction::request() const {
    return Dictionary{{"Operation", m_operation},
                      {"Paths", pathList(m_paths)},
                      {"OmitPaths", pathList(m_omitPaths)}};
}

} // namespace portavo
