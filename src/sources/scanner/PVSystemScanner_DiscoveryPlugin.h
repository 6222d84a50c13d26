#pragma once

#include "sources/PVSystemTypes.h"
#include "sources/scanner/PVSystemList.h"

#include <atomic>

namespace portavo {

class DLDisk;
class PVSystemScanner;
struct PVLostSourceRecord;

/// The base of discovery that browses the network. A plug-in owns one list of systems; what it
/// marks with setGeneratedByScannerPlugin() before adding it lands there. Thread-safe.
class PVSystemScanner_DiscoveryPlugin
    : public std::enable_shared_from_this<PVSystemScanner_DiscoveryPlugin> {
public:
    static constexpr char defaultSystemQueueName[] =
        "com.quinvo.Korlane.portavo.SystemScannerPlugin";

    explicit PVSystemScanner_DiscoveryPlugin(std::string systemQueueName = defaultSystemQueueName)
        : m_systemList(std::move(systemQueueName)) {}
    virtual ~PVSystemScanner_DiscoveryPlugin() = default;

    /// Null until the plug-in has been registered.
    PVSystemScanner* scanner() const { return m_scanner; }
    void setScanner(PVSystemScanner* scanner) { m_scanner = scanner; }
    PVSystemList& systemList() { return m_systemList; }
    const Queue& systemQueue() const { return m_systemList.queue(); }
    const std::string& systemQueueName() const { return systemQueue().label(); }

    /// Whether the manager's system hold is needed while it runs.
    virtual bool requiresSystemRetention() const { return false; }
    /// The bits that make it run. Constant.
    virtual PVScannerStateMask scannerState() const { return 0; }
    bool runsIn(PVScannerStateMask state) const {
        return (state & scannerState()) == scannerState();
    }

    /// Called on the scanner's queue, and returns at once. Nobody tells the discovery to stop: it
    /// follows the scanner's state, and ends with removeAllSystemsFromList().
    virtual void startDiscovery() {}
    virtual void stopDiscovery() {}

    virtual std::shared_ptr<PVSystem_Daemon> findParentOf(const PVSystem_Daemon& /*system*/) {
        return nullptr;
    }
    virtual void registerChild(const std::shared_ptr<PVSystem_Daemon>& /*child*/,
                               const std::shared_ptr<PVSystem_Daemon>& /*parent*/) {}

    /// The daemon is about to exit.
    virtual void performFinalCleanup() {}
    /// Called on the disk-scan queue for every mounted volume that is scanned.
    virtual void scanMountedDisk(const std::shared_ptr<DLDisk>& /*disk*/) {}
    /// Adds what it knows of the source to a record that is about to become the scanner's. No lock
    /// is held, so it may look systems up.
    virtual void updateLastKnownFinalSelectedSourceDiskDetails(
        PVLostSourceRecord& /*record*/, bool /*lost*/,
        const std::shared_ptr<PVSystem_Daemon>& /*system*/, bool /*wasRegained*/) {}

private:
    std::atomic<PVSystemScanner*> m_scanner = nullptr;
    PVSystemList m_systemList;
};

} // namespace portavo
