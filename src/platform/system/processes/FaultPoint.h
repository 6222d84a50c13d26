#pragma once

#include <string_view>

namespace portavo {

/// Kills this process on the spot, as a power cut would, when the environment variable
/// PORTAVO_FAULT_POINT names the point. It is how tests show that work survives a kill between
/// two of its steps. The variable is this process's own, and its children do not get it, unless
/// it names the program as well, as "portavod:daemon.submitting": then it reaches that program
/// however far below the test it runs. Thread-safe.
void faultPoint(std::string_view name);

/// The same for a point that is passed many times: PORTAVO_FAULT_POINT names its n-th passing as
/// "name#n", counting from 1 in each process. Costs nothing while the variable is unset.
void countedFaultPoint(std::string_view name);

} // namespace portavo
