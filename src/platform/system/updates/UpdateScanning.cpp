#include "platform/system/updates/UpdateScanning.h"

namespace portavo {
namespace {

class NoUpdateScanning final : public UpdateScanning {
public:
    void suspendBackgroundOperations(bool, Seconds) override {}
};

} // namespace

std::shared_ptr<UpdateScanning> UpdateScanning::createDefault() {
    return std::make_shared<NoUpdateScanning>();
}

} // namespace portavo
