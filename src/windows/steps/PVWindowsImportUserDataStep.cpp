#include "windows/steps/PVWindowsImportUserDataStep.h"

#include "accounts/PVUser.h"
#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/system/network/WirelessClient.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/steps/PVWindowsUserDataImporter.h"
#include "windows/steps/PVWindowsWiFiProfile.h"

namespace portavo {

namespace {

constexpr char savedWiFiProfilesKey[] = "Saved Wi-Fi Profiles";
/// The error's key for all the helper's errors; the first is also its underlying error.
constexpr char multipleUnderlyingErrorsKey[] = "MultipleUnderlyingErrorsKey";
constexpr Seconds expectedTimePerUser = 15s;

/// The attributes of the last user settings that were copied for the user.
std::optional<Dictionary> userSettingsAttributes(const PVUserEntry::ImportParameters& parameters) {
    const auto found =
        parameters.components.find(static_cast<std::int64_t>(PVWindowsComponentType::UserSettings));
    if (found == parameters.components.end() || found->second.empty())
        return std::nullopt;
    const Value& attributes = found->second.back()["attributes"];
    if (!attributes.is(Value::Kind::Dictionary))
        return std::nullopt;
    return attributes.dictionary();
}

} // namespace

PVWindowsImportUserDataStep::PVWindowsImportUserDataStep(
    std::weak_ptr<PVMigrateEngine> engine, std::shared_ptr<PVWindowsDralPathMapper> pathMap)
    : PVMigrationEngineStep(std::move(engine)), m_pathMap(std::move(pathMap)) {}

Seconds PVWindowsImportUserDataStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    const auto request = migrationRequest();
    if (phase != PVStepPhase::Process || !request)
        return 0s;
    return Seconds(2.0 * static_cast<double>(request->usersToTransfer().size()));
}

Result<void> PVWindowsImportUserDataStep::prepare() {
    const auto request = migrationRequest();
    const std::size_t users = request ? request->usersToTransfer().size() : 0;
    PVEngineProgress::sharedEngineProgress().registerNewPhase({
        .identifier = PVEngineProgressPhaseNameWindowsImport,
        .phaseTimeType = PVEngineProgressPhaseTimeType::Timed,
        .totalItems = users,
        .expectedTime = expectedTimePerUser * static_cast<double>(users),
    });
    return {};
}

Result<void> PVWindowsImportUserDataStep::postProcess() {
    const auto owner = engine();
    const auto request = migrationRequest();
    if (!owner || !request)
        return {};
    PVEngineProgress& progress = PVEngineProgress::sharedEngineProgress();
    progress.enterPhase(PVEngineProgressPhaseNameWindowsImport);

    for (const PVSharedUserEntry& shared : request->usersToTransfer()) {
        if (!owner->elementsShouldContinue()) {
            PVLogging::info("User data import step cancelled");
            return {};
        }
        const PVUserEntry entry = shared->get();
        const std::string importName =
            entry.userObject ? entry.userObject->shortNameForImport() : entry.oldShortName;
        // Its account was not made, which the accounts step has recorded; it must not be
        // imported as root.
        if (!entry.finalUID) {
            PVLogging::error("No account for {}, so nothing is imported", importName);
            continue;
        }
        const std::string fullName =
            entry.userObject ? entry.userObject->fullName() : entry.longName.value_or("");
        PVLogging::info("Importing user data for user {}", importName);
        owner->migrateProgressString(localized("IMPORTING_USER_DATA", fullName), *this);
        owner->migrateProgressKey("IMPORTING_USER_DATA", {fullName}, *this);

        const PVUserEntry::ImportParameters parameters =
            entry.importParameters.value_or(PVUserEntry::ImportParameters{});
        std::vector<Error> errors = importDataForUsername(
            entry.shortName.value_or(""), *entry.finalUID, entry.uniqueHome, parameters);
        if (auto wifi = setupWiFiProfiles(userSettingsAttributes(parameters)); !wifi)
            errors.push_back(wifi.error());

        if (!errors.empty()) {
            PVLogging::error("Failed to import data for {}", importName);
            Array all;
            for (const Error& error : errors)
                all.emplace_back(error);
            const Error underlying =
                Error(fmt::format("{}Error", className()), 3, "Failed to import data for user")
                    .causedBy(errors.front())
                    .with(multipleUnderlyingErrorsKey, Value(std::move(all)));
            return fail(fatalErrorWithMessage(
                localized("USERINFO_COPYING_USER_DATA_FAILED", entry.longName.value_or(fullName)),
                underlying));
        }
        PVLogging::info("Data import for user {} succeeded.", importName);
        // The import's phase is timed, and a timed phase takes no counted report.
        progress.registerPhaseProgressNewTimingItemsCompleted(
            PVEngineProgressPhaseNameWindowsImport, 1);
    }
    return {};
}

std::vector<Error> PVWindowsImportUserDataStep::importDataForUsername(
    const std::string& shortName, std::int64_t userID, const std::optional<Path>&,
    const PVUserEntry::ImportParameters& parameters) {
    PVLogging::info("Launching importer for {} ({})", shortName, userID);
    const auto owner = engine();
    if (!std::in_range<std::uint32_t>(userID))
        return {Error(PlatformError::Failed, "There is no account to import into.")};
    if (!m_pathMap)
        return {Error(PlatformError::Failed, "The run has no map of the PC's locations.")};
    return PVWindowsUserDataImporter::shared()->importData(
        static_cast<std::uint32_t>(userID), owner ? owner->tracingUUID() : std::string(),
        parameters, *m_pathMap);
}

Result<void>
PVWindowsImportUserDataStep::setupWiFiProfiles(const std::optional<Dictionary>& attributes) {
    const auto found =
        attributes ? attributes->find(savedWiFiProfilesKey) : Dictionary::const_iterator();
    if (!attributes || found == attributes->end() || !found->second.is(Value::Kind::Array)) {
        PVLogging::info("No Wi-Fi profiles to import");
        return {};
    }
    const Array& profiles = found->second.array();
    PVLogging::info("Importing {} Wi-Fi profile(s)", profiles.size());
    const auto interface = WirelessClient::shared();
    interface->activate();
    for (auto each = profiles.rbegin(); each != profiles.rend(); ++each) {
        if (!each->is(Value::Kind::Dictionary)) {
            // Not shown: it may hold a password.
            PVLogging::warning("Failed to import a Wi-Fi profile that is no dictionary");
            continue;
        }
        const auto profile = PVWindowsWiFiProfile::profileFromDictionary(each->dictionary());
        if (auto added = profile.addToInterface(*interface); !added)
            PVLogging::warning("Failed to import Wi-Fi profile {} {}", profile.description(),
                               added.error());
    }
    PVLogging::info("Finished importing Wi-Fi profiles");
    interface->invalidate();
    return {};
}

} // namespace portavo
