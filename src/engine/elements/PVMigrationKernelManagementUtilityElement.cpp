#include "engine/elements/PVMigrationKernelManagementUtilityElement.h"

#include "engine/manager/PVManager.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"

namespace portavo {

Result<void> PVMigrationKernelManagementUtilityElement::run() {
    const auto activity = beginActivity(className());
    PVLogging::info("Rebuilding KWR Cache...");
    if (runTool())
        PVLogging::info("Done rebuilding KWR Cache!");
    else
        PVLogging::warning("Failed rebuilding KWR Cache!");
    finishActivity(activity);
    return {};
}

bool PVMigrationKernelManagementUtilityElement::runTool() const {
    auto launch = Process::tool("/usr/bin/kernwright", {"migrate"});
    if (!launch)
        return false;

    PVTask task(*std::move(launch), /*allowHGD=*/true);
    task.setEstimatedTimeToComplete(estimatedTimeToComplete());
    if (auto parent = parentProgress.get()) {
        task.setParentProgress(std::move(parent));
        task.setParentProgressQueue(PVManager::sharedManager().progressQueue());
        task.setParentProgressPendingUnits(progressUnits());
    }
    return task.run();
}

Seconds PVMigrationKernelManagementUtilityElement::estimateTimeRemaining() const {
    return (1 - progress.get()->fractionCompleted()) * estimatedTimeToComplete();
}

} // namespace portavo
