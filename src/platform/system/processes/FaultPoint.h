#pragma once

#include <string_view>

namespace portavo {

/// Kills this process on the spot, as a power cut would, when the environment variable
/// PORTAVO_FAULT_POINT names the point. It is how tests show that work survives a kill between
/// two of its steps. Thread-safe.
void faultPoint(std::string_view name);

/// The same for a point that is passed many times: PORTAVO_FAULT_POINT names its n-th passing as
/// "name#n", counting from 1 in each process. Costs nothing while the variable is unset.
void countedFaultPoint(std::string_view name);

} // namespace portavo
