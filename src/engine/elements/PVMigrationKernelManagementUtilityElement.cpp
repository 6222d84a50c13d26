#include "engine/elements/PVMigrationKernelManagementUtilityElement.h"

#include "copy/PVTaskManager.h"
#include "utils/PVLogging.h"

namespace portavo {

Result<void> PVMigrationKernelManagementUtilityElement::run() {
    const auto activity = beginActivity(className());
    PVLogging::info("Rebuilding KWR Cache...");

    // TODO(engine): run it through PVTask, which advances the parent's progress meanwhile.
    if (LaunchTaskSync("/usr/bin/kernwright", {"migrate"}))
        PVLogging::info("Done rebuilding KWR Cache!");
    else
        PVLogging::warning("Failed rebuilding KWR Cache!");
    finishActivity(activity);
    return {};
}

Seconds PVMigrationKernelManagementUtilityElement::estimateTimeRemaining() const {
    return (1 - progress.get()->fractionCompleted()) * estimatedTimeToComplete();
}

} // namespace portavo
