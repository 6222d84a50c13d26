#pragma once

#include "networking/PVConnectionMethod.h"
#include "platform/base/values/Value.h"
#include "service/protocol/PVQPCClassWhitelist.h"

namespace portavo {

/// The service of debug switches, for the superuser only. They last until the daemon exits.
class PVDDebugProtocol {
public:
    static constexpr std::string_view serviceName = "com.quinvo.korlane.portavod.Debug";

    virtual ~PVDDebugProtocol() = default;

    virtual void disableIdleExit() = 0;
    virtual void delayLumendexIndexing() = 0;
    virtual void forceSlowEnumeration() = 0;
    virtual void allowLocalNetworkServer() = 0;
    /// As PVDProgressProtocol::networkInterfacesAvailable().
    virtual void interfacesAvailable(
        ipc::Reply<std::optional<std::vector<PVConnectionMethod>>, PVConnectionMethod> reply) = 0;

    // The service lets in only the superuser, and says so of each operation too.
    using Self = PVDDebugProtocol;
    using Open = ipc::Operations<>;
    using Privileged = ipc::Operations<&Self::disableIdleExit, &Self::delayLumendexIndexing,
                                       &Self::forceSlowEnumeration, &Self::allowLocalNetworkServer,
                                       &Self::interfacesAvailable>;
    using Operations = ipc::Gated<Open, Privileged>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
