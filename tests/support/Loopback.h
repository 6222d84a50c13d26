#pragma once

#include <cstdint>

namespace portavo::test {

/// A TCP socket that listens on 127.0.0.1, at a port that the kernel chose. Throws when it can't.
struct LoopbackListener {
    int socket = -1;
    std::uint16_t port = 0;
};
LoopbackListener listenOnLoopback();

} // namespace portavo::test
