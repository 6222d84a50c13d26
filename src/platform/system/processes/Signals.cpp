/*
 * Blocks chosen signals and passes them to a handler on a thread of its own, and ends other
 * processes with SIGTERM. route() depends on hold(): a descriptor yields only signals that stay
 * pending, which they do only while they are blocked.
 */
#include "platform/system/processes/Signals.h"

#include "platform/base/Exception.h"
#include "platform/base/Format.h"

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace portavo::signals {
namespace {

sigset_t setOf(std::initializer_list<int> numbers) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : numbers)
        sigaddset(&set, number);
    return set;
}

std::atomic<bool> routed = false;

} // namespace

void hold(std::initializer_list<int> numbers) {
    const sigset_t set = setOf(numbers);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The signals are never handled where they land: blocked everywhere, they wait for the one thread
// that reads them from a descriptor.
void route(std::initializer_list<int> numbers, std::function<void(int number)> handler) {
    // Test and claim are one step, so of two threads that call at once, one throws. The flag is
    // never cleared.
    if (routed.exchange(true))
        throw Exception("SignalRouting", "Signals are routed already");
    // Must precede the reading thread, which inherits the mask. An unblocked signal would take its
    // default effect instead of waiting for the descriptor.
    hold(numbers);
    const sigset_t set = setOf(numbers);
    const int taken = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (taken < 0)
        throw Exception("SignalRouting", "There is no descriptor for signals");
    // Detached, it owns the handler and reads on for the rest of the process's life; only an
    // interrupted read is tried again.
    std::thread([taken, handler = std::move(handler)] {
        for (;;) {
            signalfd_siginfo info{};
            const auto got = ::read(taken, &info, sizeof info);
            if (got == sizeof info)
                handler(static_cast<int>(info.ssi_signo));
            else if (got >= 0 || errno != EINTR)
                return;
        }
    }).detach();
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
    // ESRCH means that the process ended after it was opened; the poll below then returns at once.
    if (::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) != 0 && errno != ESRCH) {
        // Built before close(), which may change errno.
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
