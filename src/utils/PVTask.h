#pragma once

#include "platform/base/queues/Progress.h"
#include "platform/base/queues/Queue.h"
#include "platform/system/processes/Process.h"

namespace portavo {

/// Runs a tool to its end, with its output in the log, and meanwhile fills a share of a parent's
/// progress by the time that the tool is expected to take. For one thread.
class PVTask {
public:
    /// `allowHGD` lets the tool change integrity-protected locations. Linux has none, so the tool
    /// merely learns of it, from PORTAVO_ALLOW_HGD.
    PVTask(Process::Launch task, bool allowHGD);

    /// The task without that permission, even if this process has it.
    static Process::Launch hgdSanitizedTaskFromTask(Process::Launch task);

    void setEstimatedTimeToComplete(Seconds time) { m_estimatedTime = time; }
    void setParentProgress(std::shared_ptr<Progress> progress) {
        m_parentProgress = std::move(progress);
    }
    /// The queue on which the progress is changed. run() must not be called on it.
    void setParentProgressQueue(Queue queue) { m_progressQueue = std::move(queue); }
    void setParentProgressPendingUnits(double units) { m_pendingUnits = units; }

    /// Whether the tool could be started and ended with status 0.
    bool run();
    /// After run(): the exit status, or -1 if the tool did not start or did not end by itself.
    int terminationStatus() const { return m_terminationStatus; }

private:
    Process::Exit waitWithProgress(const Process& process) const;

    Process::Launch m_task;
    Seconds m_estimatedTime = 60s;
    std::shared_ptr<Progress> m_parentProgress;
    Queue m_progressQueue = Queue::global();
    double m_pendingUnits = 0;
    int m_terminationStatus = -1;
};

} // namespace portavo
