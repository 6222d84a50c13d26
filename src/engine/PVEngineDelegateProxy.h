#pragma once

#include "networking/PVNWirelessController.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Queue.h"
#include "service/protocol/MigrationProgressEventsListener.h"

#include <memory>

namespace portavo {

class PVMigrateEngine;

/// Fans each event out to all of the engine's listeners, in the order they came, and remembers
/// enough to bring a late listener up to date. Thread-safe.
///
/// All events but the completion are delivered on one serial queue. Status, text, percentage and
/// minutes are only queued; every other event returns once all listeners have had it.
class PVEngineDelegateProxy final : public MigrationProgressEventsListener,
                                    public PVNWirelessChangesProtocol,
                                    public std::enable_shared_from_this<PVEngineDelegateProxy> {
public:
    using Listener = MigrationProgressEventsListener;

    static std::shared_ptr<PVEngineDelegateProxy> create(std::weak_ptr<PVMigrateEngine> engine);

    /// Replays the recent events to the listener on the caller's thread, and then keeps it.
    void addDelegate(std::shared_ptr<Listener> listener);
    void removeDelegate(const std::shared_ptr<Listener>& listener);

    void engineStartedWithRequestUUID(const std::string& uuid,
                                      PVRequestType migrationType) override;
    void engineProgressUpdate(const PVEngineProgressStatus& status) override;
    void engineProcessingText(const PVProcessingText& text) override;
    void enginePercentDone(std::optional<double> percent) override;
    void engineMinutesRemaining(double minutes, std::optional<double> megabytesPerSecond) override;
    void engineSetToAnotherDral(bool toAnotherDral) override;
    void engineStateChanged(PVEngineState state) override;
    void engineStatus(const std::string& key, const std::vector<std::string>& arguments) override;
    void migrationRequestCompletedState(PVRequestState completed, PVRequestState advancingTo,
                                        const std::vector<Error>& errorsAndWarnings) override;
    void sourceDralInterfaceTypeChanged(const std::string& name, PVConnectionMethod type,
                                        PVConnectionFamilyIconType icon) override;
    void associatedWithWirelessNetwork(bool associated) override {
        connectedToWirelessNetwork(associated);
    }
    void attemptingWirelessNetworkSwitch(bool attempting, bool manual) override;
    void wirelessAccessPointCreated(const std::string& name, const std::string& password) override;
    void wirelessAccessPointDestroyed() override;

    void associatedWithWirelessNetwork(const std::string& name) override;
    void disassociatedFromCurrentNetwork() override;
    void willAttemptWirelessNetworkSwitch(bool manual) override;
    void didAttemptWirelessNetworkSwitch(bool succeeded) override;

private:
    using Delivery = std::function<void(Listener&)>;

    struct AccessPoint {
        std::string name;
        std::string password;
    };

    /// What a new listener is told.
    struct RecentEvents {
        bool toAnotherDral = false;
        std::optional<double> percentDone;
        std::optional<std::string> processingText;
        std::optional<double> minutesRemaining;
        std::optional<AccessPoint> accessPoint;
        bool connectedToAP = false;
        bool attemptingSwitch = false;
        bool manualSwitch = false;
    };

    explicit PVEngineDelegateProxy(std::weak_ptr<PVMigrateEngine> engine);

    void connectedToWirelessNetwork(bool connected);
    /// Answers whether it told the listener of the completion.
    bool replayTo(Listener& listener) const;
    bool completionIsDue() const;
    void replayCompletionTo(Listener& listener) const;
    void describeCurrentPhase(const PVProcessingText& text) const;
    void deliver(const Delivery& delivery) const;
    void deliverNow(const Delivery& delivery) const;
    void deliverLater(Delivery delivery);

    const std::weak_ptr<PVMigrateEngine> m_engine;
    const Queue m_propertyQueue = Queue::serial("Engine Delegate Proxy Properties");
    /// Confined to the property queue.
    std::vector<std::shared_ptr<Listener>> m_delegates;
    /// The run's completion to Done went out, and the engine has not gone idle since. The engine
    /// becomes Done only after its listeners have heard of it, so a listener that comes between
    /// the two would otherwise hear of it from nobody. Confined to the property queue.
    bool m_announcedDone = false;
    Guarded<RecentEvents> m_recent;
};

} // namespace portavo
