#pragma once

#include "platform/ipc/Protocol.h"

namespace portavo {

/// The classes that may cross the daemon's services besides what a Value holds by itself:
/// collections, strings, URLs, numbers, data, dates, errors, and images as data.
inline constexpr std::string_view PVQPCClassWhitelist[] = {"PVWindowsComponent",
                                                           "PVSelectSnapshotItem"};

} // namespace portavo
