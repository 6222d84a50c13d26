#pragma once

#include "platform/base/queues/Clock.h"
#include "platform/files/Path.h"

#include <string>
#include <vector>

namespace portavo {

/// Runs one of this computer's tools and blocks until it has ended. Calls do not share anything.
class PVTaskManager {
public:
    PVTaskManager() = delete;

    /// True if the tool exited with status 0. One that still runs at `limit` is asked to terminate.
    /// Why a tool failed, or that there is none, is only logged.
    static bool launchTaskSync(const Path& tool, const std::vector<std::string>& arguments,
                               Seconds limit);
};

bool LaunchTaskSyncWithDelay(const Path& tool, const std::vector<std::string>& arguments,
                             Seconds limit);
/// With a limit of a quarter of an hour.
bool LaunchTaskSync(const Path& tool, const std::vector<std::string>& arguments = {});

} // namespace portavo
