#include "engine/elements/PVMigrationShoveElement.h"

#include "copy/PVSandboxTools.h"
#include "engine/PVMigrateEngine.h"
#include "engine/report/PVMigrationReport.h"
#include "platform/base/text/Localization.h"
#include "service/protocol/PVMigrationClientError.h"
#include "utils/PVLogging.h"

namespace portavo {

Result<void> PVMigrationShoveElement::run() {
    if (const auto owner = engine(); !owner || !owner->useSandbox())
        return {};

    const auto activity = beginActivity(className());
    const auto root = targetRoot();
    const Result<void> shoved = root ? PVSandboxTools::shoveSandboxAtPath(*root)
                                     : fail(PlatformError::Unavailable, "The target is gone.");
    const auto listener = delegate.get().lock();
    if (!shoved) {
        PVMigrationReport::sharedReport().note("Sandbox Shove Failed");
        if (listener)
            listener->shoveFailed();
        return fail(Error(errorDomain(), PVMigrationClientError::ShoveFailed,
                          localized("FILES_MIGRATE_FAILED_VERY_GENERIC"))
                        .causedBy(shoved.error()));
    }

    PVLogging::error("Shoving sandbox succeeded.");
    if (listener)
        listener->shoveCompletedSuccessfully();
    finishActivity(activity);
    return {};
}

} // namespace portavo
