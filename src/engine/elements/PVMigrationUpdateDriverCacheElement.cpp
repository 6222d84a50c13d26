#include "engine/elements/PVMigrationUpdateDriverCacheElement.h"

#include "copy/PVTaskManager.h"

namespace portavo {
namespace {

constexpr std::string_view driverCacheTool = "/usr/sbin/drivercache";

} // namespace

Result<void> PVMigrationUpdateDriverCacheElement::run() {
    const auto activity = beginActivity(className());
    if (const auto root = targetRoot())
        LaunchTaskSync(driverCacheTool, {"-update-volume", root->withoutTrailingSlash().string()});
    finishActivity(activity);
    return {};
}

} // namespace portavo
