#pragma once

#include <memory>
#include <string>

namespace portavo {

class PVSystem_Daemon;

/// Hears of the scanner's systems, on the scanner's queue. A listener may look systems up and may
/// remove itself, but adds and removes no system from there.
class PVSystemScannerChangesProtocol {
public:
    virtual ~PVSystemScannerChangesProtocol() = default;

    virtual void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Daemon>& system) = 0;
    virtual void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Daemon>& system) = 0;
    /// `keyPath` is one of the guiMonitorKeys() of the system's class.
    virtual void systemScannerSystemChanged(const std::string& keyPath,
                                            const std::shared_ptr<PVSystem_Daemon>& system) = 0;
    virtual void systemScannerRequestsHighlightOfSystem(const std::shared_ptr<PVSystem_Daemon>&) {}
};

} // namespace portavo
