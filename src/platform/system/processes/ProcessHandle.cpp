/*
 * Signals a process and awaits its end through a descriptor.
 */
#include "platform/system/processes/ProcessHandle.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace portavo {

void ProcessHandle::signal(int number) const {
    if (m_descriptor)
        ::syscall(SYS_pidfd_send_signal, m_descriptor.get(), number, nullptr, 0);
}

bool ProcessHandle::waitFor(Seconds limit) const {
    if (!m_descriptor)
        return true;
    // The descriptor reads as ready once the process has ended.
    pollfd ended{.fd = m_descriptor.get(), .events = POLLIN, .revents = 0};
    // Fixed once, so that an interrupted wait goes on only for the rest: 3 of 5 seconds after a
    // break at 2. Rounding up keeps a remainder of 0.4 ms from becoming a poll of 0.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Seconds(0)));
        const int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace portavo
