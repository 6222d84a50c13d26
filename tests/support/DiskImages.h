#pragma once

#include "platform/files/Path.h"

namespace portavo::test {

/// Makes an ext4 image that holds a copy of the folder. It appears at `image` only when whole.
void makeExt4Image(const HostPath& image, const HostPath& contents, const std::string& label);
/// Whether some loop device has the image behind it, even a deleted one.
bool isOnLoopDevice(const HostPath& image);

} // namespace portavo::test
