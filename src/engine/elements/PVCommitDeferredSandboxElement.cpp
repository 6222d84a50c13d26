#include "engine/elements/PVCommitDeferredSandboxElement.h"

#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "service/protocol/PVMigrationClientError.h"

namespace portavo {

Result<void> PVCommitDeferredSandboxElement::run() {
    const auto activity = beginActivity(className());
    const bool committed = PVManager::sharedManager().commitDeferredSandbox();
    if (const auto request = migrationRequest(); request && !committed) {
        request->addMessage(Error(errorDomain(), PVMigrationClientError::GeneralWarning,
                                  localized("GENERIC_SETTINGS_ERROR")));
    }
    finishActivity(activity);
    return {};
}

} // namespace portavo
