#include "service/protocol/PVEstablishedConnections.h"

#include "platform/base/values/Coding.h"

namespace portavo {

using Connection = PVEstablishedConnections::Connection;

Value Connection::toValue() const {
    return Dictionary{{"localInterface", localInterface},
                      {"remoteInterface", remoteInterface},
                      {"sampleRate", sampleRate}};
}

std::optional<Connection> Connection::fromValue(const Value& value) {
    const auto local = coding::read<PVNetworkInterfaceType>(value["localInterface"]);
    const auto remote = coding::read<PVNetworkInterfaceType>(value["remoteInterface"]);
    if (!local || !remote)
        return std::nullopt;
    return Connection{*local, *remote, value["sampleRate"].asReal().value_or(0)};
}

Value PVEstablishedConnections::toValue() const {
    Dictionary report;
    put(report, "activeConnection", coding::encode(activeConnection));
    if (!auxConnections.empty())
        put(report, "auxConnections", coding::encode(auxConnections));
    return report;
}

std::optional<PVEstablishedConnections> PVEstablishedConnections::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Dictionary))
        return std::nullopt;
    PVEstablishedConnections report{Connection::fromValue(value["activeConnection"])};
    for (const Value& entry : value["auxConnections"].array()) {
        if (auto connection = Connection::fromValue(entry))
            report.auxConnections.push_back(*connection);
    }
    return report;
}

} // namespace portavo
