#include "platform/system/power/Throttling.h"

namespace portavo {
namespace {

class NoThrottling final : public Throttling {
public:
    bool overrideFor(Seconds) override { return false; }
};

} // namespace

std::shared_ptr<Throttling> Throttling::createDefault() {
    return std::make_shared<NoThrottling>();
}

} // namespace portavo
