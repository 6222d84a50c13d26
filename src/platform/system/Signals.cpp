#include "platform/system/Signals.h"

#include "platform/base/Exception.h"

#include <csignal>
#include <fcntl.h>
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

} // namespace portavo::signals
