#pragma once

#include "platform/files/Path.h"
#include "rig/sample/PC.h"
#include "sources/network/PVNNetworkDral_DiscoveryPlugin.h"
#include "sources/network/PVSystem_Daemon_Windows.h"
#include "support/ScannerClient.h"
#include "support/ScratchRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace portavo::test {

/// A test that finds a PC through the network discovery plug-in: the sample PC lies in
/// `pcHost` of its scratch root, for an agent (PCAgent) to serve, and the agents' secret is set.
class ScannedPCTest : public ::testing::Test {
protected:
    explicit ScannedPCTest(std::string_view secret);
    ~ScannedPCTest() override;

    /// The PC once it is listed and its session connected; null if it never is.
    std::shared_ptr<PVSystem_Daemon_Windows> connectedPC();

    ScratchRoot root;
    HostPath pcHost;
    sample::PC pc;
    std::shared_ptr<PVNNetworkDral_DiscoveryPlugin> plugin =
        std::make_shared<PVNNetworkDral_DiscoveryPlugin>();
    std::shared_ptr<ScannerClient> client = std::make_shared<ScannerClient>(PVScanningHaulway);
};

} // namespace portavo::test
