#pragma once

#include <memory>

namespace portavo {
class PVSystemScanner_DiscoveryPlugin;
} // namespace portavo

namespace portavo::test {

/// Registers the plug-in with the daemon's scanner for the running test only: the scanner lasts as
/// long as the process, and a plug-in left behind would find the next test's systems, or take the
/// discovery that the next test's plug-in of its kind is there for.
void registerForThisTest(std::shared_ptr<PVSystemScanner_DiscoveryPlugin> plugin);

/// Lets the plug-ins of the test that ended go, and has the scanner forget its systems, its chosen
/// source and this computer's system, which stood on the test's root.
void returnScannerToStart();

} // namespace portavo::test
