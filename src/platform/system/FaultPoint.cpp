/*
 * Ends the process by SIGKILL, which cannot be caught, so no destructor or exit handler tidies up
 * first.
 */
#include "platform/system/FaultPoint.h"

#include "platform/system/Environment.h"

#include <csignal>

namespace portavo {

void faultPoint(std::string_view name) {
    // Read once, at the first call; later changes to the variable have no effect.
    static const std::optional<std::string> chosen = environment::get("PORTAVO_FAULT_POINT");
    if (chosen && *chosen == name)
        std::raise(SIGKILL);
}

} // namespace portavo
