#include "copy/PVCopyEngineUtilities.h"

#include "utils/PVLogging.h"

#include <algorithm>
#include <array>

namespace portavo {
namespace {

constexpr std::array<std::string_view, 4> ignoredNames = {"slp.tempfile", "slp.regfile",
                                                          ".AccessibilityAPIEnabled", ".DS_Store"};
constexpr unsigned modeWithoutModel = 0775;

std::optional<files::Status> statusOfModel(const std::optional<Path>& model) {
    if (!model)
        return std::nullopt;
    // A link's own mode is 0777, which no folder should inherit.
    const auto status = files::statusFollowingLink(*model);
    return status ? std::optional(*status) : std::nullopt;
}

std::string describeAttributes(const std::optional<files::Status>& model) {
    if (!model)
        return fmt::format("{{mode = {:o}}}", modeWithoutModel);
    return fmt::format("{{mode = {:o}; owner = {}; group = {}; modified = {}}}", model->mode,
                       model->owner.user, model->owner.group, model->modified.date());
}

} // namespace

bool PVCopyEngineUtilities::shouldIgnoreErrorFile(std::string_view name) {
    return std::ranges::find(ignoredNames, name) != ignoredNames.end();
}

void PVCopyEngineUtilities::ensureParentPathExists(
    const Path& folder, const std::optional<Path>& matchingPermissionsOfPath) {
    if (folder.empty() || folder.isRoot() || files::exists(folder))
        return;
    ensureParentPathExists(folder.parent(), matchingPermissionsOfPath
                                                ? std::optional(matchingPermissionsOfPath->parent())
                                                : std::nullopt);

    const std::optional<files::Status> model = statusOfModel(matchingPermissionsOfPath);
    const Result<void> created =
        model ? createFolderLike(folder, *model) : files::createFolders(folder, modeWithoutModel);
    if (created) {
        PVLogging::error("WARNING : ensureParentPathExists: Created  `{}' w/ {}", folder,
                         describeAttributes(model));
    } else {
        PVLogging::error("ERROR : Couldn't create `{}' ({}) : `{}'", folder,
                         describeAttributes(model), created.error());
    }
}

Result<void> PVCopyEngineUtilities::createFolderLike(const Path& folder,
                                                     const files::Status& model) {
    TRY(files::createFolders(folder.parent()));
    TRY(files::createFolder(folder, model.mode, model.owner));
    return files::setTimes(folder, model.accessed, model.modified);
}

Result<void> PVCopyEngineUtilities::applyAttributes(const Path& item, const files::Status& model) {
    TRY(files::setOwner(item, model.owner));
    TRY(files::setMode(item, model.mode));
    return files::setTimes(item, model.accessed, model.modified);
}

} // namespace portavo
