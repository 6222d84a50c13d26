#pragma once

#include "platform/base/Service.h"

#include <optional>
#include <string>
#include <vector>

namespace portavo {

struct NetworkInterface {
    std::string name;
    /// As "00:1b:21:3a:4c:5d". Loopback and tunnels have none.
    std::optional<std::string> hardwareAddress;
};

/// The machine's network interfaces. It only looks. Thread-safe.
class NetworkInterfaces : public Service<NetworkInterfaces> {
public:
    static std::shared_ptr<NetworkInterfaces> createDefault();

    /// In the kernel's order, up or not.
    virtual std::vector<NetworkInterface> all() const = 0;
};

/// That of the first interface that has one.
std::optional<std::string> CopyPrimaryNetworkInterfaceHardwareAddressString();

} // namespace portavo
