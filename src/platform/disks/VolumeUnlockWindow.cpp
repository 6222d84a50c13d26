/*
 * Answers each unlock request with false at once, without showing a window or looking at the
 * volume or frame.
 */
#include "platform/disks/VolumeUnlockWindow.h"

namespace portavo {
namespace {

class NoVolumeUnlockWindow final : public VolumeUnlockWindow {
public:
    bool unlockVolume(std::string_view, const Frame&) override { return false; }
};

} // namespace

std::shared_ptr<VolumeUnlockWindow> VolumeUnlockWindow::createDefault() {
    return std::make_shared<NoVolumeUnlockWindow>();
}

} // namespace portavo
