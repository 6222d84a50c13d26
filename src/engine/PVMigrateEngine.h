#pragma once

#include "engine/PVMigrationEngineProtocol.h"
#include "platform/base/Error.h"
#include "platform/base/Observable.h"
#include "platform/files/Path.h"
#include "service/protocol/PVEngineState.h"

#include <memory>
#include <optional>

namespace portavo {

class MigrationProgressEventsListener;
class PVEngineDelegateProxy;
class PVMigrationRequest;
class PVSystem_Daemon;
class PVWindowsDralPathMapper;

/// The daemon's one migration engine, owned by the manager. It takes a request, waits for its
/// systems, plans its steps and runs them on a serial queue of its own.
///
/// Every public operation may be called from any thread. A change of state waits for the main
/// queue, so that must keep running and must never wait for a thread that changes the state.
class PVMigrateEngine final : public PVMigrationEngineProtocol,
                              public std::enable_shared_from_this<PVMigrateEngine> {
public:
    using Steps = std::vector<std::shared_ptr<PVMigrationEngineStep>>;

    /// What held the run up while waitIfSuspended() waited.
    struct Interruption {
        bool suspended = false;
        bool sourceDisappeared = false;

        explicit operator bool() const { return suspended || sourceDisappeared; }
    };

    static std::shared_ptr<PVMigrateEngine> create();
    ~PVMigrateEngine() override;

    // Requests

    /// Ignored unless the engine is idle.
    void acceptNewMigrationRequest(std::shared_ptr<PVMigrationRequest> request);
    /// Null while idle.
    std::shared_ptr<PVMigrationRequest> migrationRequest() const;
    /// Cancels the request.
    void stop();
    /// Pauses the run until its systems are back.
    void suspend();
    /// Hands a request that is done back to the manager; otherwise does nothing.
    void acknowledgeCompletedRequest();

    // State. Reading it is cheap enough to do for every file.

    PVEngineState state() const;
    bool isEngineState(PVEngineState other) const { return state() == other; }
    /// The observer is called on the main queue, after each change.
    Observation observeState(std::function<void(const PVEngineState&)> observer) const;
    /// False once a stop was requested.
    bool engineShouldContinue() const;
    /// False while stopping or suspending. Steps and copy loops poll it.
    bool elementsShouldContinue() const;

    // Listeners

    /// The fan-out, through which anyone may send an event to all listeners.
    PVEngineDelegateProxy& delegate() const;
    void addDelegate(std::shared_ptr<MigrationProgressEventsListener> listener);
    void removeDelegate(const std::shared_ptr<MigrationProgressEventsListener>& listener);

    // For steps, elements and copiers

    /// Whether copies go to the staging sandbox instead of their final places.
    bool useSandbox() const;
    /// Paths are relative to the source's root. A folder stands for everything below it, with or
    /// without its trailing "/".
    void copyCompletedForPath(const Path& path);
    bool copyWasCompletedForPath(const Path& path) const;

    /// Whether the source still answers. It reads from the source's disk, past the caches.
    bool engineSourceSystemAvailable() const;
    /// On the engine's queue: returns once the source answers and the engine is not suspended,
    /// or once it was stopped.
    Interruption waitIfSuspended();

    Steps engineSteps() const;
    template <typename Step>
    std::shared_ptr<Step> findStepOfClass() const {
        for (const auto& step : engineSteps()) {
            if (auto found = std::dynamic_pointer_cast<Step>(step))
                return found;
        }
        return nullptr;
    }
    /// The class names of the steps that have a fixed place, in run order.
    static const std::vector<std::string>& sortOrder();

    std::shared_ptr<PVSystem_Daemon> getCurrentSystemFromScanner() const;
    /// Null unless the request is a Windows request.
    std::shared_ptr<PVWindowsDralPathMapper> windowsDralPathMap() const;
    const std::string& tracingUUID() const;

    void migrateProgressString(std::string_view text, const PVMigrationEngineStep& step) override;
    void migrateProgressKey(const std::string& key, const std::vector<std::string>& arguments,
                            const PVMigrationEngineStep& step) override;
    void timeRemainingChangedForStep(const PVMigrationEngineStep& step) override;
    void transferRateChanged(double bytesPerSecond, const PVMigrationEngineStep& step) override;

    std::string description() const;
};

} // namespace portavo
