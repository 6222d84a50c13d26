#pragma once

#include <memory>
#include <vector>

namespace portavo {

class DLDisk;
using DLDisks = std::vector<std::shared_ptr<DLDisk>>;

/// Is called on the storage manager's queue, in the order of the events, and must hand its work
/// elsewhere.
class DLManagerListener {
public:
    virtual ~DLManagerListener() = default;

    virtual void disksAppeared(const DLDisks& disks) = 0;
    /// After each mount, unmount and unlock.
    virtual void disksChanged(const DLDisks& disks) = 0;
    virtual void disksDisappeared(const DLDisks& disks) = 0;
};

} // namespace portavo
