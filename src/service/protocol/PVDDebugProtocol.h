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

    using Self = PVDDebugProtocol;
    using Operations = ipc::Operations<&Self::disableIdleExit, &Self::delayLumendexIndexing,
                                       &Self::forceSlowEnumeration, &Self::allowLocalNetworkServer,
                                       &Self::interfacesAvailable>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
