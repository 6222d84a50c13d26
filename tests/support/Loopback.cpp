/*
 * Opens a listening TCP socket on loopback and hands it to the caller, who then has to close it.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace portavo::test {

LoopbackListener listenOnLoopback() {
    LoopbackListener listener{.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (listener.socket < 0 ||
        ::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.socket, 8) != 0) {
        // A throw leaves the caller nothing to close, so the socket is closed here.
        if (listener.socket >= 0)
            ::close(listener.socket);
        throw std::runtime_error("no loopback server");
    }
    // Port 0 let the kernel choose, so the real port has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length);
    listener.port = ntohs(address.sin_port);
    return listener;
}

} // namespace portavo::test
