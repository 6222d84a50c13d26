#include "platform/system/power/IdleSleep.h"

namespace portavo {
namespace {

class NoIdleSleep final : public IdleSleep {
public:
    void disable() override {}
    void reenable() override {}
};

} // namespace

std::shared_ptr<IdleSleep> IdleSleep::createDefault() {
    return std::make_shared<NoIdleSleep>();
}

} // namespace portavo
