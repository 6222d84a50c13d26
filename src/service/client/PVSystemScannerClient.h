#pragma once

#include "platform/base/queues/Observable.h"
#include "service/client/PVClientMirrorSeams.h"
#include "service/protocol/PortavoDaemonProtocol.h"

#include <cstdint>
#include <memory>
#include <string>

namespace portavo {

class PVSystem_Client;

/// Who asks the scanner client for discovery, and would hear more of it than the service clients
/// do. Its calls come on the main queue.
class PVSystemScannerClient : public PVMirrorScannerClient {
public:
    /// Null for a system that is not in the table.
    virtual void systemScannerRequestsHighlightOfSystem(const std::shared_ptr<PVSystem_Client>&) {}
    /// The connection to the daemon has failed, and no request through it will be answered.
    virtual void daemonConnectionLost() {}
};

/// Who follows the systems. Its calls come on the main queue.
class PVSystemScannerClientChangesProtocol {
public:
    virtual ~PVSystemScannerClientChangesProtocol() = default;

    virtual void systemScannerAddedSystem(const std::shared_ptr<PVSystem_Client>& system) = 0;
    virtual void systemScannerRemovedSystem(const std::shared_ptr<PVSystem_Client>& system) = 0;
    /// `key` is one of the system's monitored keys.
    virtual void systemScannerSystemChanged(const std::string& key,
                                            const std::shared_ptr<PVSystem_Client>& system) = 0;
    /// A computer on the network answered this computer's advertisement.
    virtual void systemScannerFoundRelaycastResponse(const std::shared_ptr<PVSystem_Client>&) {}
    /// The chosen source went away (true), or came back (false).
    virtual void systemScannerLostCurrentSourceDisk(bool) {}
    virtual void unlockSystemWithPrimaryID(const PVPrimaryIdentifier&) {}
};

} // namespace portavo
