#pragma once

#include "platform/base/values/Value.h"

namespace portavo {

class PVSystem;

/// The property dictionary from which the assistant makes or updates a system's mirror. None for
/// a system that is not the daemon's. Thread-safe.
std::optional<Dictionary> qpcDictFromSystem(PVSystem& system, bool includeOneTimeData);

} // namespace portavo
