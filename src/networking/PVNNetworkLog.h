#pragma once

#include "utils/PVLogging.h"

namespace portavo {

/// The networking library writes to the common log.
using PVNNetworkLog = PVLogging;

} // namespace portavo
