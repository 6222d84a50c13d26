#pragma once

#include <string_view>

namespace portavo {

/// Kills this process on the spot, as a power cut would, when the environment variable
/// PORTAVO_FAULT_POINT names the point. It is how tests show that work survives a kill between
/// two of its steps. Thread-safe.
void faultPoint(std::string_view name);

} // namespace portavo
