#pragma once

#include "platform/base/queues/Queue.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

class PVSystem_Daemon_BackloreBased;

/// A mounted backup data volume: the parent under which its backups are listed. It is never
/// chosen itself. Thread-safe.
class PVSystem_Daemon_BackloreDisk : public PVSystem_Daemon {
public:
    static constexpr char backupsQueueLabel[] = "com.quinvo.korlane.portavod.pvsystem.backloredisk";

    /// Null without a mount point.
    static std::shared_ptr<PVSystem_Daemon_BackloreDisk> create(const Path& mountPoint);

    PVSystemClass systemClass() const override { return PVSystemClass::BackloreDisk; }
    PVSystemType systemType() const override { return PVSystemType::BackloreDisk; }
    bool selectableSystem() const override { return false; }
    std::optional<std::string> systemName() const override { return m_humanName; }
    const std::string& humanName() const { return m_humanName; }
    std::optional<Icon> modelIcon() const override;
    std::string accessibilityDescription() const override;
    double estimatedTransferRate() const override;
    std::string description() const override;

    /// In the order of their paths.
    Systems childSystems() const override;
    /// Takes a backup of this volume as a child, once.
    void addBackup(const std::shared_ptr<PVSystem_Daemon_BackloreBased>& backup);

private:
    explicit PVSystem_Daemon_BackloreDisk(std::string humanName)
        : m_humanName(std::move(humanName)) {}

    const std::string m_humanName;
    const Queue m_backupsQueue = Queue::serial(backupsQueueLabel);
    /// Only on the queue.
    Systems m_availableBackups;
};

} // namespace portavo
