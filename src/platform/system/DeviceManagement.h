#pragma once

#include "platform/base/Service.h"

#include <memory>

namespace portavo {

/// Whether this computer is enrolled in device management through a configuration profile.
/// Linux has no such enrolment: the real service always answers no. Thread-safe.
class DeviceManagement : public Service<DeviceManagement> {
public:
    static std::shared_ptr<DeviceManagement> createDefault();
    virtual bool isEnrolled() const = 0;
};

} // namespace portavo
