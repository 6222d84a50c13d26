/*
 * Cuts the process off in three steps, of which the first that fails ends it with exit code 2.
 */
#include "support/Isolation.h"

#include "platform/files/FileDescriptor.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace portavo::test {
namespace {

bool raiseLoopback() {
    const FileDescriptor control(::socket(AF_INET, SOCK_DGRAM, 0));
    ifreq request{.ifr_ifrn = {"lo"}};
    request.ifr_flags = IFF_UP;
    return ::ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

} // namespace

void isolateProcess() {
    // The order counts: a new mount namespace may still share propagation with the host until
    // everything below / is made private, and loopback starts down in a new network namespace.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !raiseLoopback()) {
        std::perror("The tests need root, for namespaces of their own");
        std::_Exit(2);
    }
}

} // namespace portavo::test
