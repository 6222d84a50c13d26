#include "copy/PVTaskManager.h"

#include "engine/manager/PVManager.h"
#include "platform/system/processes/Process.h"
#include "utils/PVLogging.h"
#include "utils/PVTask.h"

#include <csignal>

namespace portavo {
namespace {

constexpr Seconds defaultLimit = 900s;
constexpr int noExitStatus = -1;

Result<int> runToItsEnd(const Path& tool, const std::vector<std::string>& arguments,
                        Seconds limit) {
    Process::Launch launch = TRY(Process::tool(tool, arguments));
    launch.workingFolder = HostPath(Path(launch.program.bytes).parent().string());
    Process process = TRY(Process::start(PVTask::hgdSanitizedTaskFromTask(std::move(launch))));
    if (const std::optional<Process::Exit> exit = process.waitFor(limit))
        return exit->status;

    PVLogging::warning("*** CRITICAL : PVTask has timed out, moving on...");
    process.signal(SIGTERM);
    // Letting go of the process here would kill a tool that is still tidying up.
    Queue::global().async([process = std::move(process)] { process.wait(); });
    return fail(PlatformError::TimedOut, "The tool is still running.");
}

} // namespace

bool PVTaskManager::launchTaskSync(const Path& tool, const std::vector<std::string>& arguments,
                                   Seconds limit) {
    if (realUserId() != 0)
        PVLogging::warning("LaunchTaskSync() called without being root");
    PVLogging::info("Launching tool {} ({})", tool, fmt::format("{}", fmt::join(arguments, ", ")));

    const Clock::TimePoint start = Clock::now();
    const Result<int> status = runToItsEnd(tool, arguments, limit);
    if (!status)
        PVLogging::warning("Tool raised : {}", status.error());
    PVLogging::info("Tool ran for about {:f} s. Exit code: {}", Clock::since(start).count(),
                    status.value_or(noExitStatus));
    return status == 0;
}

bool LaunchTaskSyncWithDelay(const Path& tool, const std::vector<std::string>& arguments,
                             Seconds limit) {
    PVManager::sharedManager();
    return PVTaskManager::launchTaskSync(tool, arguments, limit);
}

bool LaunchTaskSync(const Path& tool, const std::vector<std::string>& arguments) {
    return LaunchTaskSyncWithDelay(tool, arguments, defaultLimit);
}

} // namespace portavo
