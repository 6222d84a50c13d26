/*
 * Passes the signal on to the running system by process name, then logs and returns how many
 * processes it reached.
 */
#include "utils/PVToolBox.h"

#include "platform/system/processes/RunningSystem.h"
#include "utils/PVLogging.h"

namespace portavo {

int PVToolBox::sendSignalToAllProcesses(int signal, std::string_view processName) {
    const int signalled = RunningSystem::shared()->signalProcesses(processName, signal);
    PVLogging::info("Sent signal {} to {} process(es) named {}", signal, signalled, processName);
    return signalled;
}

} // namespace portavo
