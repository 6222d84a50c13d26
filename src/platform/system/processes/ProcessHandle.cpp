#include "platform/system/processes/ProcessHandle.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace portavo {

ProcessHandle::ProcessHandle(int processId)
    : m_descriptor(static_cast<int>(::syscall(SYS_pidfd_open, processId, 0))) {}

void ProcessHandle::signal(int number) const {
    if (m_descriptor)
        ::syscall(SYS_pidfd_send_signal, m_descriptor.get(), number, nullptr, 0);
}

} // namespace portavo
