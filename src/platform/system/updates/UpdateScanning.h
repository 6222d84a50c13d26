#pragma once

#include "platform/base/Service.h"
#include "platform/base/queues/Clock.h"

namespace portavo {

/// The software-update service's scans in the background. There are none here. Thread-safe.
class UpdateScanning : public Service<UpdateScanning> {
public:
    static std::shared_ptr<UpdateScanning> createDefault();

    virtual void suspendBackgroundOperations(bool suspend, Seconds duration) = 0;
};

} // namespace portavo
