#include "engine/report/PVUsageTracing.h"

#include "accounts/PVUser.h"
#include "engine/PVEnumNameTransformers.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "networking/PVNWirelessController.h"
#include "sources/backups/PVSystem_Daemon_BackloreBased.h"
#include "sources/network/PVSystem_Daemon_Network.h"
#include "utils/PVAnalyticsEventKeys.h"
#include "utils/PVAnalyticsManager.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

const char* yesOrNo(bool answer) {
    return answer ? "Yes" : "No";
}

Value forPrivacy(const Value& number) {
    return PVAnalyticsManager::formatNumberForPrivacy(number);
}

Value forPrivacy(const Value& number, const char* whenNone) {
    const Value formatted = forPrivacy(number);
    return formatted.isNone() ? whenNone : formatted;
}

std::string unknownErrorText(const Error& error) {
    return fmt::format("Unknown Error in {} ({})", error.domain(), error.code());
}

std::string wirelessErrorName(std::int64_t code) {
    using enum PVNWirelessError;
    constexpr std::pair<PVNWirelessError, const char*> names[] = {
        {Unknown, "Unknown Error"},
        {ScanFailed, "Scan Failed"},
        {NoNetworksFound, "No Networks Found"},
        {AssociationTimeout, "Association Timeout"},
        {AssociationFailed, "Association Failed"},
        {AlreadyHosting, "Already Hosting"},
        {HostingFailed, "Hosting Failed"},
        {NotSupported, "Not Supported"},
        {NetworkActionFailure, "Network Action Failure"},
        {NoCommonChannels, "No Common Channels"},
        {HostingTimeout, "Hosting Timeout"},
        {SourceRefusedConnection, "Source System Refused Connection"},
    };
    for (const auto& [known, name] : names) {
        if (std::to_underlying(known) == code)
            return name;
    }
    return fmt::format("Other Wireless Error ({})", code);
}

/// Null for anything but another computer of our own kind.
const PVSystem_Daemon_Network* asNetworkSource(const PVSystem_Daemon* system) {
    const bool isSource = system && system->systemType() == PVSystemType::NetworkSource;
    return isSource ? dynamic_cast<const PVSystem_Daemon_Network*>(system) : nullptr;
}

const char* nameOfMedium(PVConnectionMethod method) {
    using enum PVConnectionMethod;
    if (method == None)
        return "None";
    switch (displayFamily(method)) {
    case WiFi:
        return "Wi-Fi";
    case QWDL:
        return "QWDL";
    case Ethernet:
        return "Ethernet";
    case Tethra:
        return "Tethra";
    case Thunderbolt:
        return "Thunderbolt";
    case Loopback:
        return "Loopback";
    default:
        return "Unknown";
    }
}

std::string modelOf(const PVSystem_Daemon* source) {
    const std::string model = source ? source->modelID().value_or("") : "";
    return model.empty() ? fmt::format("Unknown ({})", PVUsageTracing::mediumTypeForSystem(source))
                         : model;
}

struct RelocatedHomes {
    bool had = false;
    bool copied = false;
};

RelocatedHomes relocatedHomesOf(const PVMigrationRequest* request) {
    RelocatedHomes homes;
    if (!request || request->type.get() == PVRequestType::Windows)
        return homes;
    for (const PVUserEntry& entry : request->userEntries()) {
        if (entry.userObject && entry.userObject->homeDirIsRedirected()) {
            homes.had = true;
            homes.copied |= !entry.userObject->dontNeedToCopyUserHome();
        }
    }
    return homes;
}

std::string applicationNameOf(const PVMigrationRequest& request) {
    return PVRequestOriginatingApplicationTransformer::name(request.originatingApplication.get());
}

} // namespace

PVUsageTracing& PVUsageTracing::sharedInstance() {
    static auto& instance = *new PVUsageTracing;
    return instance;
}

std::string PVUsageTracing::versionForSystem(const PVSystem_Daemon& system) {
    const auto* backup = dynamic_cast<const PVSystem_Daemon_BackloreBased*>(&system);
    if (backup && backup->isLiteBackup())
        return "Unknown (Lite Backlore Backup)";
    if (std::string version = system.productVersion().value_or(""); !version.empty())
        return version;
    PVLogging::error("Unable to determine system version for usage data for system: {}", system);
    return "Unknown (Error Determining)";
}

std::optional<std::string> PVUsageTracing::mediumTypeForSystem(const PVSystem_Daemon* system) {
    if (!system)
        return std::nullopt;
    if (dynamic_cast<const PVSystem_Daemon_BackloreBased*>(system))
        return system->remoteDiskID() ? "Remote Backlore Backup" : "Local Backlore Backup";
    return dynamic_cast<const PVSystem_Daemon_Network*>(system) ? "Network" : "Local Volume";
}

std::optional<double>
PVUsageTracing::activeConnectionBenchmarkForSystem(const PVSystem_Daemon* system) {
    const auto* source = asNetworkSource(system);
    return source ? std::optional(source->activeConnectionBenchmark()) : std::nullopt;
}

std::optional<std::string>
PVUsageTracing::dominantConnectionForSystem(const PVSystem_Daemon* system) {
    if (!system)
        return std::nullopt;
    const auto* source = asNetworkSource(system);
    if (!source)
        return "Local Media";
    return source->usedSWAP() ? "SWAP" : nameOfMedium(source->localConnectionMethod());
}

std::string PVUsageTracing::mediaTypeForSystem(const PVSystem_Daemon& system) {
    const auto* source = asNetworkSource(&system);
    if (!source)
        return "Local Media";
    if (source->usedSWAP())
        return "SWAP";
    return source->connectionMethodHasChanged() ? "Mixed"
                                                : nameOfMedium(source->effectiveConnectionMethod());
}

std::string PVUsageTracing::stringForMigrationClientError(const std::optional<Error>& error) {
    if (!error)
        return "No Error";
    return PVClientErrorTransformer::name(*error) + suffixForUnderlyingError(*error);
}

std::string PVUsageTracing::stringForWirelessError(const std::optional<Error>& error) {
    if (!error)
        return "No Error";
    if (error->domain() != PVNWirelessErrorDomain)
        return unknownErrorText(*error);
    return wirelessErrorName(error->code()) + suffixForUnderlyingError(*error);
}

std::string PVUsageTracing::stringForPathDescription(std::uint64_t description) {
    constexpr std::array names{"Unknown", "User", "System", "Both"};
    return names[description < names.size() ? description : 0];
}

std::string PVUsageTracing::suffixForUnderlyingError(const Error& error) {
    const Error* cause = error.underlying();
    if (!cause)
        return {};
    while (cause->underlying())
        cause = cause->underlying();

    std::string suffix =
        fmt::format(" - Underlying error is {} ({})", cause->domain(), cause->code());
    if (const auto extra = lookUp(cause->userInfo(), PVUsageTracerErrorString).asString())
        suffix += " - " + *extra;
    return suffix;
}

bool PVUsageTracing::usedSWAP() const {
    return attemptedSWAP && !swapError.get();
}

void PVUsageTracing::usageTraceMigrationFinished() const {
    Dictionary event = requestDetails();
    event.merge(measures());
    PVAnalyticsManager::sharedManager()->traceMigrationCompleted(event);
    sendAnalyticsForOverallResults();
}

Dictionary PVUsageTracing::requestDetails() const {
    const auto current = request.get();
    const auto source = current ? current->sourceSystem.get() : nullptr;
    const auto apps = current ? current->incompatibleApps.get() : std::nullopt;
    const RelocatedHomes homes = relocatedHomesOf(current.get());
    Dictionary details{
        {"SourceModelID", modelOf(source.get())},
        {"HadIncompatibleApps", yesOrNo(apps && !apps->empty())},
        {"HadRelocatedHomes", yesOrNo(homes.had)},
        {"CopiedRelocatedHomes", yesOrNo(homes.copied)},
    };

    if (!current) {
        for (const char* key : {"SourceOSType", "State", "CurrentPhaseDetails", "IsOSUpgrade",
                                "SourceType", "SourceVersion", "NWMedia", "OriginatingApplication"})
            details[key] = "Unknown (No Migration Request)";
        return details;
    }

    constexpr const char* noSource = "Source System Unavailable";
    details["SourceOSType"] = current->type.get() == PVRequestType::Windows ? "Windows" : "Dral";
    details["State"] = PVRequestStateTransformer::name(current->state.get());
    details["CurrentPhaseDetails"] = currentPhaseDetails.get().value_or("No phase details");
    details["OriginatingApplication"] = applicationNameOf(*current);
    details["IsOSUpgrade"] = yesOrNo(current->osInstall());
    details["SourceType"] = mediumTypeForSystem(source.get()).value_or(noSource);
    details["SourceVersion"] = source ? versionForSystem(*source) : noSource;
    details["NWMedia"] = source ? mediaTypeForSystem(*source) : noSource;
    return details;
}

Dictionary PVUsageTracing::measures() const {
    const PVManager& manager = PVManager::sharedManager();
    return {
        {"NumberOfUsers", migratedMultipleUsers ? "Multiple Users" : "One User"},
        {"Result", success ? "Success" : "Failure"},
        {"Error", stringForMigrationClientError(error.get())},
        {"TotalDuration", forPrivacy(totalMigrationTime.load())},
        {"TimeSinceOneMinuteRemaining", forPrivacy(timeSinceOneMinuteRemaining.load())},
        {"DataQuantity", forPrivacy(quantityOfData.load())},
        {"TransferRate", forPrivacy(transferRate.load())},
        {"PathingDuration", forPrivacy(totalPathingTime.load())},
        {"PathingDelay", forPrivacy(totalTimeMigrationDelayedByPathing.load())},
        {"NumberOfFilesPathed", forPrivacy(numberOfFilesPathed.load())},
        {"DidWaitOnPather", yesOrNo(engineWaitedOnPather)},
        {"DidAttemptSWAP", yesOrNo(attemptedSWAP)},
        {"SWAPError", stringForWirelessError(swapError.get())},
        {"SWAPComparison", forPrivacy(swapComparisonToInfrastructure.load())},
        {"SWAPAssociationDuration", forPrivacy(swapAssociationDuration.load())},
        {"NumberOFNWConfigurationChanges", forPrivacy(numberOfNetworkConfigurationChanges.load())},
        {"NumberOFNWChanges", forPrivacy(numberOfNetworkChanges.load())},
        {"NumberOFNWDisconnects", forPrivacy(numberOfDisconnects.load())},
        {"LumendexingDelay", forPrivacy(manager.totalTimeSpentWaitingForLumendex())},
        {"DidLumendexFinishIndexing", yesOrNo(!manager.skipLumendexIndexing())},
    };
}

void PVUsageTracing::sendAnalyticsForOverallResults() const {
    const auto current = request.get();
    if (!current || current->osInstall())
        return;

    const auto source = current->sourceSystem.get();
    const Value throughput =
        forPrivacy(activeConnectionBenchmarkForSystem(source.get()), "No wire throughput");
    PVAnalyticsManager::sharedManager()->traceEventOverallResults1_0({
        {PVAnalyticsEventPayloadKeyMigrationID, current->uuid.get().value_or("No id")},
        {PVAnalyticsEventPayloadKeyOriginatingApp, applicationNameOf(*current)},
        {PVAnalyticsEventPayloadKeyRequestState_1,
         PVRequestStateTransformer::name(current->state.get())},
        {PVAnalyticsEventPayloadKeyPhase, currentPhaseDetails.get().value_or("No phase")},
        {PVAnalyticsEventPayloadKeySourceType_1,
         mediumTypeForSystem(source.get()).value_or("No source system")},
        {PVAnalyticsEventPayloadKeyResult, success.load()},
        {PVAnalyticsEventPayloadKeyErrorSignature, stringForMigrationClientError(error.get())},
        {PVAnalyticsEventPayloadKeySizeTransferred,
         forPrivacy(quantityOfData.load(), "No data quantity")},
        {PVAnalyticsEventPayloadKeySizeExpected,
         forPrivacy(expectedQuantityOfData.load(), "No data quantity")},
        {PVAnalyticsEventPayloadKeyTimeTaken,
         forPrivacy(totalMigrationTime.load(), "No time taken")},
        {PVAnalyticsEventPayloadKeyTimeExpected,
         forPrivacy(expectedTotalMigrationTime.load(), "No time taken")},
        {PVAnalyticsEventPayloadKeyPreferredTransferMode,
         dominantConnectionForSystem(source.get()).value_or("No connection type")},
        {PVAnalyticsEventPayloadKeyWireThroughput, throughput},
        {PVAnalyticsEventPayloadKeyWireThroughputExpected, throughput},
        {PVAnalyticsEventPayloadKeyOverallThroughput,
         forPrivacy(transferRate.load(), "No overall throughput")},
    });
}

} // namespace portavo
