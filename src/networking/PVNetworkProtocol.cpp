/*
 * Makes a server's identifier depend on nothing but its key digest.
 */
#include "networking/PVNetworkProtocol.h"

#include "platform/base/Uuid.h"

namespace portavo {

std::string PVNServerUUIDForKey(std::string_view keyDigest) {
    return uuid::derive("portavo-server|" + std::string(keyDigest));
}

} // namespace portavo
