#pragma once

#include "networking/PVNetworkInterfaceType.h"

#include <optional>
#include <vector>

namespace portavo {

class Value;

/// The links that stand between this computer and a network source.
struct PVEstablishedConnections {
    struct Connection {
        PVNetworkInterfaceType localInterface{};
        PVNetworkInterfaceType remoteInterface{};
        double sampleRate = 0;

        Value toValue() const;
        static std::optional<Connection> fromValue(const Value& value);
        bool operator==(const Connection&) const = default;
    };

    std::optional<Connection> activeConnection;
    std::vector<Connection> auxConnections;

    /// A dictionary with the members' names as keys. What is absent or empty is left out.
    Value toValue() const;
    static std::optional<PVEstablishedConnections> fromValue(const Value& value);
    bool operator==(const PVEstablishedConnections&) const = default;
};

} // namespace portavo
