/*
 * The constructor lays a sample PC beside the scratch root and stores the agents' secret, and only
 * then gives the scanner a plug-in and a client that asks for discovery. connectedPC() then polls
 * the plug-in's own list.
 */
#include "support/ScannedPC.h"

#include "platform/base/Preferences.h"
#include "sources/scanner/PVSystemScanner.h"
#include "support/ScannerPlugins.h"
#include "support/Testing.h"

namespace portavo::test {

ScannedPCTest::ScannedPCTest(std::string_view secret) {
    pcHost = root.outside().path() / "pc";
    pc = must(sample::makePC(pcHost));
    must(Preferences::standard().setValue(PVWindowsAgentSessionSecretKey,
                                          Value(std::string(secret))));
    PVSystemScanner& scanner = PVSystemScanner::sharedScanner();
    registerForThisTest(plugin);
    scanner.addScannerClient(client);
    scanner.updateScannerState();
}

ScannedPCTest::~ScannedPCTest() = default;

std::shared_ptr<PVSystem_Daemon_Windows> ScannedPCTest::connectedPC() {
    std::shared_ptr<PVSystem_Daemon_Windows> found;
    eventually([&] {
        for (const auto& system : plugin->systemList().systems())
            if (auto windows = std::dynamic_pointer_cast<PVSystem_Daemon_Windows>(system))
                found = windows;
        return found != nullptr;
    });
    // Null stands for both failures: no PC listed within the time limit, and a listed one whose
    // session does not connect.
    if (!found || !found->connectSession())
        return nullptr;
    return found;
}

} // namespace portavo::test
