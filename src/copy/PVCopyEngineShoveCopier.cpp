#include "copy/PVCopyEngineShoveCopier.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVSandboxTools.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

PVCopierResult PVCopyEngineShoveCopier::processReturningError() {
    TRY(PVCopyEngineFileCopier::processReturningError());

    // To the shove an absent path would mean the sandbox, or the root.
    const auto system = engine()->sourceSystem();
    const std::optional<Path> root = system ? system->path() : std::nullopt;
    const std::optional<Path> destination = destinationPath();
    if (!root || !relativeSourcePath() || !destination)
        return stopped();

    TRY(PVSandboxTools::shoveSandboxAtPath(*root, relativeSourcePath(), destination));
    return {};
}

} // namespace portavo
