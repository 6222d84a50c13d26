#pragma once

#include "accounts/PVMigrateUserToolboxError.h"
#include "platform/base/Error.h"
#include "platform/files/Path.h"

#include <memory>
#include <string>
#include <string_view>

// What the toolbox's files share. Only for src/accounts/toolbox/.
namespace portavo {

class PVMigrationEngineStep;
class PVMigrationRequest;

namespace toolbox {

/// The engine's request; null outside a run.
std::shared_ptr<PVMigrationRequest> currentRequest();
/// The run's accounts step, which gathers the toolbox's warnings; null when there is none.
std::shared_ptr<PVMigrationEngineStep> accountsStep();

Error error(PVMigrateUserToolboxError code, std::string message);

/// How many numbered names ("jane 1" and on) a refused creation tries before it gives up.
inline constexpr unsigned numberedAttempts = 11;

/// How a home folder is written into a record, so that adding it again finds it there.
inline std::string recordedHome(const Path& home) {
    return home.isRoot() ? home.string() : home.withoutTrailingSlash().string();
}

} // namespace toolbox
} // namespace portavo
