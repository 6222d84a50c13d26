#pragma once

#include <string_view>

namespace portavo {

/// Kills this process on the spot, as a power cut would, when the environment variable
/// PORTAVO_FAULT_POINT names the point. It is how tests show that work survives a kill between
/// two of its steps. The variable is this process's own, and its children do not get it, unless
/// it names the program as well, as "portavod:daemon.submitting": then it reaches that program
/// however far below the test it runs. Thread-safe.
///
/// A name followed by "=hold" holds the run still there instead, so that a test may end the
/// process at that moment by other means: the thread that passes the point waits for ever, and
/// the rest of the process goes on; "=hold5s" holds it five seconds, as a slow disk would, and
/// lets it go on. "=stop" stops the whole process there, as a machine that gives it no time,
/// until SIGCONT continues it; it is the form for a point on a thread that the process's own
/// ending waits for. Each first says "<program>: held at <point>" on the standard error.
void faultPoint(std::string_view name);

/// The same for a point that is passed many times: PORTAVO_FAULT_POINT names its n-th passing as
/// "name#n", counting from 1 in each process. Costs nothing while the variable is unset.
void countedFaultPoint(std::string_view name);

} // namespace portavo
