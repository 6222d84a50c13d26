#pragma once

#include "networking/NetworkNamespaces.h"
#include "networking/PVNNetworkMigrationBrowser.h"
#include "networking/PVNVaultboxBrowser.h"

namespace portavo::test {

/// A network backup device on a link of the test's own: an interface that carries no traffic
/// out, on which this process both advertises and browses.
class AdvertisedDevice {
public:
    /// Number N gives the link "pvbkN" with the address 10.79.N.1; a test uses its own.
    explicit AdvertisedDevice(int number)
        : m_interface(fmt::format("pvbk{}", number)), m_address(fmt::format("10.79.{}.1", number)) {
        // Both ends stay here; the advertisement reaches the browser through the multicast loop.
        runTool("/usr/sbin/ip",
                {"link", "add", m_interface, "type", "veth", "peer", "name", m_interface + "p"});
        runTool("/usr/sbin/ip", {"link", "set", m_interface + "p", "up"});
        runTool("/usr/sbin/ip", {"link", "set", m_interface, "multicast", "on"});
        runTool("/usr/sbin/ip", {"addr", "add", m_address + "/24", "dev", m_interface});
        runTool("/usr/sbin/ip", {"link", "set", m_interface, "up"});
    }
    ~AdvertisedDevice() {
        withdraw();
        (void)Process::run({.program = HostPath("/usr/sbin/ip"),
                            .arguments = {"link", "del", m_interface},
                            .onErrorOutput = [](std::string_view) {}});
    }

    void advertise(const std::string& name, PVNTxtRecord record) {
        m_publisher = must(PVNServicePublisher::start({.serviceName = name,
                                                       .serviceType = PVNVaultboxServiceType,
                                                       .hostName = "vaultbox-" + m_interface,
                                                       .port = 445,
                                                       .txtRecord = std::move(record),
                                                       .interfaces = {m_interface}}));
    }
    void withdraw() { m_publisher.reset(); }

    const std::string& interface() const { return m_interface; }
    const std::string& address() const { return m_address; }

private:
    std::string m_interface;
    std::string m_address;
    std::unique_ptr<PVNServicePublisher> m_publisher;
};

} // namespace portavo::test
