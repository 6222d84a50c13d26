#pragma once

#include "platform/base/Result.h"

namespace portavo {

/// What a restart does for a migration. The start-up program runs it with the daemon stopped:
///
/// 1. While the migration-mode marker is there and the request in flight is Awaiting Shove, the
///    staged tree goes into place. A failure becomes one of the request's messages, and what was
///    not moved stays staged.
/// 2. The deferred files that were handed over go into place.
/// 3. A request whose tree was moved becomes Awaiting Reboot, with a boot time that is not the
///    computer's, so that the daemon takes it up as Post-Reboot.
/// 4. The start-up files go, last.
///
/// Every start renews the computer's boot time. A run can be killed at any instant and run again
/// to the same end. The request never saves itself here, since no manager runs. Call it from one
/// thread, with the root locked.
class PVMigrationStartup {
public:
    PVMigrationStartup() = delete;

    /// An error leaves the start-up files, so that the daemon does not start over a tree that may
    /// be half moved.
    static Result<void> run();
};

} // namespace portavo
