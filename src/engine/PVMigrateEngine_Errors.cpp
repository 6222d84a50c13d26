#include "engine/PVMigrateEngine.h"

#include "engine/PVMigrationEngineStep.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

namespace {

/// Of the engine's own errors. Only what a step threw lies in PVMigrateEngineErrorDomain.
constexpr std::string_view errorDomain = "PVMigrateEngineError";

/// What the last step of a phase throws is both in its warnings and the result of its element.
bool isRecordedException(const Error& error, const PVMigrationRequest& request) {
    return error.domain() == "PVMigrationStepElementError" &&
           std::ranges::count(request.messages(), error) > 0;
}

} // namespace

Error PVMigrateEngine::errorWithMessage(std::string message, std::optional<Error> underlyingError) {
    const Error error(errorDomain, PVMigrationClientError::FatalError, std::move(message));
    return underlyingError ? error.causedBy(*underlyingError) : error;
}

Error PVMigrateEngine::stepError(const PVMigrationEngineStep& step, const Exception& exception,
                                 std::string_view phase) {
    const Error thrown(
        PVMigrateEngineErrorDomain, PVMigrationClientError::ShoveFailed,
        fmt::format("{} threw {} during {}", step.className(), exception.name(), phase));
    return errorWithMessage(fmt::format("{}: {}", exception.name(), exception.reason()), thrown);
}

Error PVMigrateEngine::userCanceledError() {
    return {errorDomain, PVMigrationClientError::UserCancelled,
            localized("MIGRATION_CANCELED_BY_USER")};
}

Error PVMigrateEngine::notEnoughFreeSpaceOnTargetError() {
    return {errorDomain, PVMigrationClientError::OutOfSpace,
            localized("MIGRATION_CANCELED_FROM_SPACE")};
}

Error PVMigrateEngine::fdeNeedsToBeReeanbled() {
    return {errorDomain, PVMigrationClientError::FDEWarning};
}

Error PVMigrateEngine::genericFailure(std::optional<Error> underlyingError) {
    return errorWithMessage(localized("FILES_MIGRATE_FAILED_VERY_GENERIC"),
                            std::move(underlyingError));
}

Error PVMigrateEngine::messageForFailedShove(const Error& error) {
    const Error* cause = error.underlying();
    if (!cause) {
        PVLogging::warning("Shove failed but we failed to retrieve the error");
        return genericFailure();
    }
    if (const auto failedFiles = lookUp(cause->userInfo(), Error::messageKey).asString())
        return errorWithMessage(*failedFiles);
    PVLogging::warning(
        "Shove failed and we retrieved the error, but it had no list of failed files");
    return genericFailure();
}

bool PVMigrateEngine::isOutOfSpace() const {
    const std::optional<Error> error = m_error.get();
    return error && hasCode(*error, PVMigrationClientError::OutOfSpace);
}

void PVMigrateEngine::aggregateEngineErrorsAndWarnings(Request& request) const {
    // Files fail to copy by the thousand when their disk goes, and they will be tried again.
    const bool skipCopyFailures = isEngineState(PVEngineState::Suspending);
    for (const auto& step : engineSteps()) {
        for (const Error& warning : step->warnings()) {
            if (!skipCopyFailures || !hasCode(warning, PVMigrationClientError::FileCopyWarning))
                request.addMessage(warning);
        }
    }
    if (const auto error = m_error.get(); error && !isRecordedException(*error, request))
        request.addMessage(*error);
    if (!engineShouldContinue() && !isOutOfSpace())
        request.addMessage(userCanceledError());
}

} // namespace portavo
