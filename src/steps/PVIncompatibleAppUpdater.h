#pragma once

#include "platform/base/Semaphore.h"

namespace portavo {

/// Refreshes the incompatible-software list, at most once in a process. Thread-safe.
class PVIncompatibleAppUpdater {
public:
    static PVIncompatibleAppUpdater& sharedInstance() {
        static auto& updater = *new PVIncompatibleAppUpdater;
        return updater;
    }

    // TODO(steps): fetch the catalog and install the list's package. Until then the refresh ends
    // at once, as one that cannot be made does.
    void checkForUpdates() { m_complete.set(); }

    /// Whether the refresh has ended, well or not.
    bool updateComplete() const { return m_complete.isSet(); }
    /// False if the time ran out.
    bool waitForUpdate(Seconds limit) const { return m_complete.waitFor(limit); }

private:
    PVIncompatibleAppUpdater() = default;

    Event m_complete;
};

} // namespace portavo
