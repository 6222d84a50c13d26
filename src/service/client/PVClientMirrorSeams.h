#pragma once

#include "networking/PVConnectionMethod.h"
#include "platform/base/queues/Observable.h"
#include "service/protocol/PVEstablishedConnections.h"
#include "service/protocol/PortavoDaemonProtocol.h"
#include "sources/PVSystemTypes.h"

#include <memory>

// What the service clients use of the assistant's mirrors and of its scanner client. The mirror of
// a system and the scanner client answer these; the clients know them by nothing else.

namespace portavo {

class PVSystem;

/// A system as the assistant sees it. Its observables change on the main queue.
class PVSystemMirror {
public:
    virtual ~PVSystemMirror() = default;

    virtual PVSystemID primaryIdentifier() const = 0;
    /// Its users and groups.
    virtual std::shared_ptr<const PVSystem> system() const = 0;
    virtual PVSystemState state() const = 0;
    virtual bool isNetworkSystem() const = 0;
    virtual bool isAttemptingWirelessSwitch() const = 0;

    // Of a network source; a system of another kind never changes them.
    virtual const Observable<bool>& connected() const = 0;
    virtual const Observable<std::string>& fasterInterfaceRecommendation() const = 0;
    virtual const Observable<PVConnectionMethod>& effectiveConnectionMethod() const = 0;
    virtual const Observable<PVEstablishedConnections>& allEstablishedConnections() const = 0;
};

/// Someone for whom the scanner client asks the daemon to look for sources.
class PVMirrorScannerClient {
public:
    virtual ~PVMirrorScannerClient() = default;
    /// A PVScannerStateMask.
    virtual const Observable<PVScannerStateMask>& requestedClientScannerState() const = 0;
};

/// Hears of the systems that the scanner client knows, on the main queue.
class PVMirrorChangesListener {
public:
    virtual ~PVMirrorChangesListener() = default;
    virtual void systemScannerAddedSystem(const std::shared_ptr<PVSystemMirror>& system) = 0;
    virtual void systemScannerRemovedSystem(const std::shared_ptr<PVSystemMirror>& /*system*/) {}
};

/// The assistant's one scanner client. Thread-safe.
class PVMirrorScanner {
public:
    virtual ~PVMirrorScanner() = default;

    /// The process's scanner client; null until one has been installed.
    static std::shared_ptr<PVMirrorScanner> shared();
    static void setShared(std::shared_ptr<PVMirrorScanner> scanner);

    virtual void addScannerClient(std::weak_ptr<PVMirrorScannerClient> client) = 0;
    virtual void removeScannerClient(const PVMirrorScannerClient* client) = 0;
    /// Also hands it every system known now, on the main queue.
    virtual void addNewSystemChangesListener(std::weak_ptr<PVMirrorChangesListener> listener) = 0;
    virtual void removeSystemChangesListener(const PVMirrorChangesListener* listener) = 0;
    /// This computer's mirror. Waits until the scanner client knows it; null if it never will.
    virtual std::shared_ptr<PVSystemMirror> currentSystem() = 0;
};

} // namespace portavo
