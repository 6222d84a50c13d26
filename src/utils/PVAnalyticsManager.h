#pragma once

#include "platform/base/Service.h"
#include "platform/base/values/Value.h"

#include <optional>
#include <string_view>

namespace portavo {

/// Takes the analytics events. They are appended to a file of this computer and go nowhere else.
/// Thread-safe; a failure to record an event is only logged.
class PVAnalyticsManager : public Service<PVAnalyticsManager> {
public:
    static std::shared_ptr<PVAnalyticsManager> createDefault();
    static std::shared_ptr<PVAnalyticsManager> sharedManager() { return shared(); }

    /// Keeps two significant digits, so that a figure does not identify a computer. The marks for
    /// "not measured" stay as they are, and what is no number gives none.
    static Value formatNumberForPrivacy(const Value& number);

    void traceMigrationCompleted(const Dictionary& payload);
    void traceEventOverallResults1_0(const Dictionary& payload);
    void traceMigrationResults(const Dictionary& payload);
    void traceMigrationTransferStatus(int status);
    void traceQuarantinedPath(const Path& path);
    void traceRDTokenIssuingSuccess(bool success, int afterRetries);
    void traceBetaReEnrollmentStatus(int status);

private:
    virtual void record(std::string_view event, const Dictionary& payload) = 0;
};

} // namespace portavo
