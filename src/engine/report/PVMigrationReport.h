#pragma once

#include "engine/report/PVMigrationActivity.h"
#include "engine/report/PVReportNote.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Timer.h"

#include <map>

namespace portavo {

class PVMigrationRequest;

/// One sample of a run's progress.
struct PVProgressEntry {
    Date date;
    Seconds timeRemaining{};
    /// In bytes per second.
    double transferRate = 0;
    double percentComplete = 0;
};

/// The daemon's account of all it has done since it started: timed activities, counted notes, and
/// a sample of the progress for each second. It is never emptied. Thread-safe.
class PVMigrationReport {
public:
    static PVMigrationReport& sharedReport();
    /// The daemon writes only into the shared report; a test makes one of its own, which no
    /// earlier run has filled or stopped sampling. It must stop the sampling before it goes.
    PVMigrationReport() = default;

    std::shared_ptr<PVMigrationRequest> migrationRequest() const { return m_request.get(); }
    void setMigrationRequest(std::shared_ptr<PVMigrationRequest> request);

    /// Counts one occurrence of the message.
    void note(const std::string& message);
    /// An activity is listed once, however often it is added.
    void addActivity(std::shared_ptr<PVMigrationActivity> activity);
    /// The activity that the calling thread added last.
    static std::shared_ptr<PVMigrationActivity> currentActivity();

    /// Sets the values that the samples repeat from now on. The first call starts the sampling.
    void recordProgressPercentComplete(double percentComplete, Seconds timeRemaining,
                                       double transferRate);
    /// Ends the sampling for good. On a system with internal diagnostics it also writes the
    /// samples into the current request's history folder, which must exist.
    Result<void> saveProgressReport();

    std::vector<std::shared_ptr<PVMigrationActivity>> activities() const {
        return m_activities.get();
    }
    std::map<std::string, PVReportNote> notes() const { return m_notes.get(); }
    std::vector<PVProgressEntry> progressEntries() const;

    /// The report's text.
    std::string description() const;

private:
    struct Sampling {
        std::optional<PVProgressEntry> latest;
        std::vector<PVProgressEntry> entries;
        Timer timer;
    };

    void takeSample();

    Guarded<std::shared_ptr<PVMigrationRequest>> m_request;
    Guarded<std::vector<std::shared_ptr<PVMigrationActivity>>> m_activities;
    Guarded<std::map<std::string, PVReportNote>> m_notes;
    Guarded<Sampling> m_sampling;
};

} // namespace portavo
