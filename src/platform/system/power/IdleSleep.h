#pragma once

#include "platform/base/Service.h"

namespace portavo {

/// The computer's going to sleep when nobody uses it. A system root never does, and the host's
/// power settings are not ours to change. Thread-safe.
class IdleSleep : public Service<IdleSleep> {
public:
    static std::shared_ptr<IdleSleep> createDefault();

    virtual void disable() = 0;
    virtual void reenable() = 0;
};

} // namespace portavo
