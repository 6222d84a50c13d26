#pragma once

#include "platform/base/Error.h"
#include "service/protocol/PVEngineState.h"
#include "service/protocol/PVQPCClassWhitelist.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace portavo {

enum class PVConnectionFamilyIconType : std::uint64_t;
enum class PVConnectionMethod : std::uint64_t;
enum class PVRequestState : std::uint64_t;
enum class PVRequestType : std::uint64_t;
struct PVEngineProgressStatus;
struct PVEstablishedConnections;

/// The two status lines of a running migration. With neither, it clears what was shown.
struct PVProcessingText {
    /// The lines' keys in a message.
    static constexpr std::string_view textKey = "PVEngineProgressTextDescriptionKey";
    static constexpr std::string_view subTextKey = "PVEngineProgressSubTextDescriptionKey";

    std::optional<std::string> text = {};
    std::optional<std::string> subText = {};

    Value toValue() const;
    static std::optional<PVProcessingText> fromValue(const Value& value);

    bool operator==(const PVProcessingText&) const = default;
};

/// Follows a migration. In the daemon the engine's fan-out calls it; in the assistant it is the
/// callback of the progress service. The events that have a body are optional.
///
/// Events arrive on the sender's queue, which all listeners share: a listener must neither block
/// nor send an event of its own from inside one.
class MigrationProgressEventsListener {
public:
    virtual ~MigrationProgressEventsListener() = default;

    virtual void engineStartedWithRequestUUID(const std::string& uuid,
                                              PVRequestType migrationType) = 0;
    virtual void engineProcessingText(const PVProcessingText& text) = 0;
    /// From 0 to 100; none when the engine has become idle.
    virtual void enginePercentDone(std::optional<double> percent) = 0;
    virtual void engineMinutesRemaining(double minutes,
                                        std::optional<double> megabytesPerSecond) = 0;
    virtual void engineProgressUpdate(const PVEngineProgressStatus& status) = 0;
    virtual void migrationRequestCompletedState(PVRequestState completed,
                                                PVRequestState advancingTo,
                                                const std::vector<Error>& errorsAndWarnings) = 0;

    /// A status line as a key of the string table and its arguments.
    virtual void engineStatus(const std::string& /*key*/,
                              const std::vector<std::string>& /*arguments*/) {}
    virtual bool hasIncompatibleApps() { return false; }
    virtual void
    currentIncompatibleApps(const std::function<void(const std::vector<Value>&)>& reply);
    virtual void engineWillBecomeNonCancellable() {}
    virtual void engineDidBecomeCancellable() {}
    /// Whether this computer serves as the source of another.
    virtual void engineSetToAnotherDral(bool /*toAnotherDral*/) {}
    virtual void engineStateChanged(PVEngineState /*state*/) {}

    // The link to the other computer

    virtual void sourceDralInterfaceTypeChanged(const std::string& /*name*/,
                                                PVConnectionMethod /*type*/,
                                                PVConnectionFamilyIconType /*icon*/) {}
    virtual void wirelessAccessPointCreated(const std::string& /*name*/,
                                            const std::string& /*password*/) {}
    virtual void wirelessAccessPointDestroyed() {}
    virtual void associatedWithWirelessNetwork(bool /*associated*/) {}
    virtual void attemptingWirelessNetworkSwitch(bool /*attempting*/, bool /*manual*/) {}

    // Only the assistant sends these, from what it sees of its source.

    virtual void currentNetworkInterfaceChanged(PVConnectionMethod /*method*/) {}
    virtual void allEstablishedConnectionsChanged(const PVEstablishedConnections& /*connections*/) {
    }
    virtual void fasterInterfaceRecommendationChanged(const std::string& /*recommendation*/) {}
    virtual void reconnecting(bool /*isReconnecting*/) {}

    // What crosses from the daemon. Whoever exports or sends it includes PVDProgressProtocol.h.
    using Self = MigrationProgressEventsListener;
    using Operations =
        ipc::Operations<&Self::engineStartedWithRequestUUID, &Self::engineProcessingText,
                        &Self::enginePercentDone, &Self::engineMinutesRemaining,
                        &Self::engineProgressUpdate, &Self::migrationRequestCompletedState,
                        &Self::engineStatus, &Self::engineWillBecomeNonCancellable,
                        &Self::engineDidBecomeCancellable, &Self::engineSetToAnotherDral,
                        &Self::engineStateChanged, &Self::sourceDralInterfaceTypeChanged,
                        &Self::wirelessAccessPointCreated, &Self::wirelessAccessPointDestroyed,
                        &Self::associatedWithWirelessNetwork,
                        &Self::attemptingWirelessNetworkSwitch>;
    static constexpr ipc::ClassNames allowedClasses = PVQPCClassWhitelist;
};

} // namespace portavo
