#include "utils/PVAnalyticsManager.h"

#include "platform/files/File.h"
#include "platform/system/root/SystemRoot.h"
#include "utils/PVLogging.h"

#include <cmath>
#include <limits>

namespace portavo {

namespace {

/// One line for each event: its time, its name and its entries, with tabs between them.
class AnalyticsFile final : public PVAnalyticsManager {
    void record(std::string_view event, const Dictionary& payload) override {
        std::string line = fmt::format("{}\t{}", Date::now().iso8601(), event);
        for (const auto& [key, value] : payload)
            line += fmt::format("\t{}={:?}", key, value.asString().value_or(value.description()));
        if (auto appended = append(line + '\n'); !appended)
            PVLogging::warning("Unable to record the event {}: {}", event, appended.error());
    }

    static Result<void> append(std::string_view line) {
        auto file = TRY(files::File::openForAppending(platformStatePath("analytics.log"), 0600));
        return file.write(line);
    }
};

double roundedToTwoDigits(double number) {
    return std::isnormal(number) ? std::stod(fmt::format("{:.1e}", number)) : number;
}

} // namespace

std::shared_ptr<PVAnalyticsManager> PVAnalyticsManager::createDefault() {
    return std::make_shared<AnalyticsFile>();
}

Value PVAnalyticsManager::formatNumberForPrivacy(const Value& number) {
    if (!number.isNumber())
        return {};
    if (number.asUnsigned() == std::numeric_limits<std::uint64_t>::max())
        return number;
    return roundedToTwoDigits(number.asReal().value_or(0));
}

void PVAnalyticsManager::traceMigrationCompleted(const Dictionary& payload) {
    record("MigrationCompleted", payload);
}

void PVAnalyticsManager::traceEventOverallResults1_0(const Dictionary& payload) {
    record("OverallResults", payload);
}

void PVAnalyticsManager::traceMigrationResults(const Dictionary& payload) {
    record("MigrationResults", payload);
}

void PVAnalyticsManager::traceMigrationTransferStatus(int status) {
    record("TransferStatus", {{"Status", status}});
}

void PVAnalyticsManager::traceQuarantinedPath(const Path& path) {
    record("QuarantinedPath", {{"Path", path.string()}});
}

void PVAnalyticsManager::traceRDTokenIssuingSuccess(bool success, int afterRetries) {
    record("TokenIssuing", {{"Success", success}, {"Retries", afterRetries}});
}

void PVAnalyticsManager::traceBetaReEnrollmentStatus(int status) {
    record("BetaReEnrollment", {{"Status", status}});
}

} // namespace portavo
