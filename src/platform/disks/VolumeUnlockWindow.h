#pragma once

#include "platform/base/Service.h"

#include <string_view>

namespace portavo {

/// The window in which a person types the password of a locked volume. The platform has none of
/// its own, so without the assistant's stand-in it unlocks nothing. Thread-safe.
class VolumeUnlockWindow : public Service<VolumeUnlockWindow> {
public:
    /// Where the window that asked is, in screen points; all zero when it is not known.
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    static std::shared_ptr<VolumeUnlockWindow> createDefault();

    /// Blocks until the person has finished. True if the volume was unlocked.
    virtual bool unlockVolume(std::string_view volume, const Frame& over) = 0;
};

} // namespace portavo
