#pragma once

#include "platform/base/Error.h"
#include "platform/base/Guarded.h"
#include "platform/base/queues/Clock.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace portavo {

class PVMigrationRequest;
class PVSystem_Daemon;

/// An error's user information may hold a text under this key for the analytics to quote.
inline constexpr std::string_view PVUsageTracerErrorString = "PVUsageTracerErrorString";

/// The process-wide analytics record. The engine and its helpers write their measures into it
/// during a run, and it turns them into events at the end. It is never reset.
///
/// Each field may be read and written from any thread; no lock spans several.
class PVUsageTracing {
public:
    /// What a field holds, and an event carries, when nothing was measured.
    static constexpr double notMeasured = -1.0;
    static constexpr std::uint64_t notCounted = std::numeric_limits<std::uint64_t>::max();

    static PVUsageTracing& sharedInstance();
    /// The daemon writes only into the shared record; a test makes one of its own, which no
    /// earlier run has written into.
    PVUsageTracing() = default;

    // The words that events use. A null system gives none.
    static std::string versionForSystem(const PVSystem_Daemon& system);
    static std::optional<std::string> mediumTypeForSystem(const PVSystem_Daemon* system);
    static std::optional<double> activeConnectionBenchmarkForSystem(const PVSystem_Daemon* system);
    static std::optional<std::string> dominantConnectionForSystem(const PVSystem_Daemon* system);
    static std::string mediaTypeForSystem(const PVSystem_Daemon& system);
    static std::string stringForMigrationClientError(const std::optional<Error>& error);
    static std::string stringForWirelessError(const std::optional<Error>& error);
    static std::string stringForPathDescription(std::uint64_t description);
    /// What follows an error's name to tell of its first cause; empty if it has none.
    static std::string suffixForUnderlyingError(const Error& error);

    bool usedSWAP() const;

    /// Sends the migration-completed event and then the overall results.
    void usageTraceMigrationFinished() const;
    void sendAnalyticsForOverallResults() const;
    /// A cancellation has no event of its own; the end of its run reports it.
    void usageTraceMigrationCancelled() const {}

    Guarded<std::shared_ptr<PVMigrationRequest>> request;
    /// Where the run is.
    Guarded<std::optional<std::string>> currentPhaseDetails;
    std::atomic<bool> success = false;
    Guarded<std::optional<Error>> error;
    std::atomic<bool> migratedMultipleUsers = false;

    // In MiB, and MiB per second.
    std::atomic<std::uint64_t> quantityOfData = notCounted;
    std::atomic<std::uint64_t> expectedQuantityOfData = 0;
    std::atomic<double> transferRate = notMeasured;

    // Times are in seconds.
    std::atomic<double> totalMigrationTime = notMeasured;
    std::atomic<double> expectedTotalMigrationTime = 0;
    std::atomic<double> timeSinceOneMinuteRemaining = 0;

    // Classifying the source
    std::atomic<double> totalPathingTime = notMeasured;
    std::atomic<double> totalTimeMigrationDelayedByPathing = notMeasured;
    std::atomic<std::uint64_t> numberOfFilesPathed = notCounted;
    std::atomic<bool> engineWaitedOnPather = false;

    // At the moment of a cancellation
    std::atomic<double> fractionCompleted = 0;
    std::atomic<double> estimatedTimeRemaining = 0;
    std::atomic<bool> systemConnected = false;

    // The direct link, over a software access point
    std::atomic<bool> attemptedSWAP = false;
    Guarded<std::optional<Error>> swapError;
    std::atomic<double> swapBenchmark = notMeasured;
    std::atomic<double> swapComparisonToInfrastructure = notMeasured;
    std::atomic<double> swapAssociationDuration = notMeasured;

    // A network source's session
    std::atomic<std::uint64_t> numberOfNetworkConfigurationChanges = notCounted;
    std::atomic<std::uint64_t> numberOfNetworkChanges = notCounted;
    std::atomic<std::uint64_t> numberOfDisconnects = notCounted;

private:
    Dictionary requestDetails() const;
    Dictionary measures() const;
};

} // namespace portavo
