#include "service/client/PVClientMirrorSeams.h"

#include "platform/base/Guarded.h"

namespace portavo {
namespace {

Guarded<std::shared_ptr<PVMirrorScanner>>& installed() {
    static auto* scanner = new Guarded<std::shared_ptr<PVMirrorScanner>>();
    return *scanner;
}

} // namespace

std::shared_ptr<PVMirrorScanner> PVMirrorScanner::shared() {
    return installed().get();
}

void PVMirrorScanner::setShared(std::shared_ptr<PVMirrorScanner> scanner) {
    installed().set(std::move(scanner));
}

} // namespace portavo
