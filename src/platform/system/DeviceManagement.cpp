/*
 * Supplies the default service, whose answer is fixed: it reads no enrolment state and keeps none.
 */
#include "platform/system/DeviceManagement.h"

namespace portavo {
namespace {

class NoDeviceManagement : public DeviceManagement {
public:
    bool isEnrolled() const override { return false; }
};

} // namespace

std::shared_ptr<DeviceManagement> DeviceManagement::createDefault() {
    return std::make_shared<NoDeviceManagement>();
}

} // namespace portavo
