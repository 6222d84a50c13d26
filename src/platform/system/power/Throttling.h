#pragma once

#include "platform/base/Service.h"
#include "platform/base/queues/Clock.h"

namespace portavo {

/// The kernel's throttling of background I/O and CPU use. There is none here. Thread-safe.
class Throttling : public Service<Throttling> {
public:
    static std::shared_ptr<Throttling> createDefault();

    /// Lifts both kinds and blocks for the period. False, at once, if there is nothing to lift.
    virtual bool overrideFor(Seconds period) = 0;
};

} // namespace portavo
