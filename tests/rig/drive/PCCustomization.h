#pragma once

#include "platform/base/Result.h"
#include "service/client/PVCustomize_Client.h"

#include <memory>

namespace portavo {
class PVMigrationRequest;
class PVSystem_Client;
} // namespace portavo

namespace portavo::drive {

/// Customizes a migration from a PC as a person would who takes everything: every user with all
/// their components, the PC's own components, its other disks and the managed custom paths, into
/// "/". It submits the request and answers it.
Result<std::shared_ptr<PVMigrationRequest>>
customizePC(const std::shared_ptr<PVSystemMirror>& sourceMirror,
            const std::shared_ptr<PVSystem_Client>& source,
            const std::shared_ptr<PVSystem_Client>& target);

} // namespace portavo::drive
