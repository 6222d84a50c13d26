#pragma once

#include "platform/base/Service.h"

#include <string_view>

namespace portavo {

/// What a migration onto the running system tells that system's own processes. This computer's
/// processes are not the host's, and none of them runs beside the daemon, so the real service has
/// nobody to tell; a test puts a fake behind it to see what would be told. Thread-safe.
class RunningSystem : public Service<RunningSystem> {
public:
    static std::shared_ptr<RunningSystem> createDefault();

    /// How many processes of that short name got the signal.
    virtual int signalProcesses(std::string_view name, int signal) = 0;
    /// Delivered at once to every session.
    virtual void postDistributedNotification(std::string_view name) = 0;
    /// With a text as its object, which comes as a std::string.
    virtual void postDistributedNotification(std::string_view name, const std::string& object) {
        (void)object;
        postDistributedNotification(name);
    }
    /// Makes the processes read the time zone afresh.
    virtual void resetSystemTimeZone() = 0;
    /// Has the preference store's any-application domain written out and read again.
    virtual void synchronizePreferences() = 0;
    virtual void announceDriverPreferenceChanged(std::string_view identifier) = 0;
};

} // namespace portavo
