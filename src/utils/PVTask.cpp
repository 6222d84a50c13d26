/*
 * Starts a tool, blocks until it ends and keeps its exit status. The constructor completes the
 * launch data; run() then waits either plainly or, with a parent progress, in steps of up to a
 * second that move the progress along.
 */
#include "utils/PVTask.h"

#include "platform/base/text/Text.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr const char* allowHGDVariable = "PORTAVO_ALLOW_HGD";

} // namespace

PVTask::PVTask(Process::Launch task, bool allowHGD) : m_task(std::move(task)) {
    // Replaces a value that the task brought along, even the "0" from hgdSanitizedTaskFromTask().
    m_task.environment[allowHGDVariable] = allowHGD ? "1" : "0";
    const auto log = [name = Path(m_task.program.bytes).name()](std::string_view output) {
        PVLogging::info("{}: {}", name, text::trimmed(output));
    };
    // A handler set by the caller stays, and that stream is then not logged here.
    if (!m_task.onOutput)
        m_task.onOutput = log;
    if (!m_task.onErrorOutput)
        m_task.onErrorOutput = log;
}

Process::Launch PVTask::hgdSanitizedTaskFromTask(Process::Launch task) {
    task.environment[allowHGDVariable] = "0";
    return task;
}

bool PVTask::run() {
    const auto process = Process::start(m_task);
    if (!process) {
        PVLogging::error("Could not run a tool: {}", process.error().message());
        return false;
    }
    const Process::Exit exit = m_parentProgress ? waitWithProgress(*process) : process->wait();
    m_terminationStatus = exit.bySignal ? -1 : exit.status;
    return exit.succeeded();
}

Process::Exit PVTask::waitWithProgress(const Process& process) const {
    constexpr std::int64_t total = 100;
    const auto progress = Progress::create(total);
    // The cast drops fractions of the pending units: 2.7 claims 2 units of the parent.
    m_progressQueue.sync(
        [&] { m_parentProgress->addChild(progress, static_cast<std::int64_t>(m_pendingUnits)); });

    for (const auto start = Clock::now();;) {
        const auto exit = process.waitFor(1s);
        // A tool that is late stays just short of its end.
        const double expected = std::min(Clock::since(start) / m_estimatedTime, 0.99) * total;
        // With 60 s expected, 30 s give 50 of 100 units. After 90 s the ratio of 1.5 is held at
        // 0.99, so 99 units show until the exit sets 100.
        m_progressQueue.sync([&] {
            progress->setCompletedUnitCount(exit ? total : static_cast<std::int64_t>(expected));
        });
        if (exit)
            return *exit;
    }
}

} // namespace portavo
