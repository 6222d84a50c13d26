/*
 * Notes in one guarded list the plug-ins that tests register with the process-wide scanner, so
 * that returnScannerToStart() can take out the same ones.
 */
#include "support/ScannerPlugins.h"

#include "platform/base/Guarded.h"
#include "sources/scanner/PVSystemScanner.h"
#include "sources/scanner/PVSystemScanner_DiscoveryPlugin.h"

#include <vector>

namespace portavo::test {
namespace {

using Plugins = std::vector<std::shared_ptr<PVSystemScanner_DiscoveryPlugin>>;

Guarded<Plugins>& registeredForThisTest() {
    static Guarded<Plugins> plugins;
    return plugins;
}

} // namespace

void registerForThisTest(std::shared_ptr<PVSystemScanner_DiscoveryPlugin> plugin) {
    // The list gets its copy first, as the next line moves the pointer away.
    registeredForThisTest().with([&](Plugins& plugins) { plugins.push_back(plugin); });
    PVSystemScanner::sharedScanner().registerDiscoveryPlugin(std::move(plugin));
}

void returnScannerToStart() {
    PVSystemScanner& scanner = PVSystemScanner::sharedScanner();
    // The test's clients have gone: what they asked for stops while its plug-ins are there.
    scanner.updateScannerState();
    // The exchange empties the list in the same step, so the next test starts with none noted.
    for (const auto& plugin : registeredForThisTest().exchange({}))
        scanner.unregisterDiscoveryPlugin(plugin);
    scanner.forgetSystemsForTesting();
}

} // namespace portavo::test
