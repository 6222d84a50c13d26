#include "platform/system/Signals.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace portavo::signals {
namespace {

int writeEnd = -1;

extern "C" void forward(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

void route(std::initializer_list<int> numbers, std::function<void(int number)> handler) {
    int ends[2];
    if (writeEnd != -1 || ::pipe2(ends, O_CLOEXEC) != 0)
        throw Exception("SignalRouting", "Signals are routed already, or there is no pipe");
    writeEnd = ends[1];
    std::thread([readEnd = ends[0], handler = std::move(handler)] {
        for (;;) {
            unsigned char byte = 0;
            const auto got = ::read(readEnd, &byte, 1);
            if (got == 1)
                handler(byte);
            else if (got == 0 || errno != EINTR)
                return;
        }
    }).detach();

    struct sigaction action{};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : numbers)
        ::sigaction(number, &action, nullptr);
}

void ignore(int number) {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

Result<void> terminate(int processId, Seconds limit) {
    // A descriptor of the process itself, so that a number used again is never signalled.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
    if (process < 0)
        return errno == ESRCH ? Result<void>() : fail(Error::posix(errno, "pidfd_open"));
    const auto close = [&] { ::close(process); };
    if (::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
        const Error error = Error::posix(errno, "pidfd_send_signal");
        close();
        return fail(error);
    }
    pollfd ended{.fd = process, .events = POLLIN, .revents = 0};
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    int ready = 0;
    do
        ready = ::poll(&ended, 1, static_cast<int>(milliseconds));
    while (ready < 0 && errno == EINTR);
    close();
    if (ready == 0)
        return fail(PlatformError::TimedOut, fmt::format("Process {} did not end.", processId));
    return {};
}

} // namespace portavo::signals
