#pragma once

namespace portavo::test {

/// Moves the process into mount and network namespaces of its own, with only loopback up, so that
/// nothing it mounts or announces reaches the host. Call it before any thread starts.
void isolateProcess();

} // namespace portavo::test
