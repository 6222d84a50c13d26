#include "engine/PVMigrationEngineElement.h"

#include "engine/PVMigrateEngine.h"
#include "engine/report/PVMigrationReport.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/Format.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

PVMigrationEngineElement::PVMigrationEngineElement(std::weak_ptr<PVMigrateEngine> engine)
    : m_engine(std::move(engine)) {}

PVMigrationEngineElement::~PVMigrationEngineElement() = default;

std::string PVMigrationEngineElement::description() const {
    std::string standing = "completed";
    if (!hasRan) {
        const Seconds initial = initialTimeEstimate;
        standing = fmt::format("estimated {:f} seconds to complete; {:f} seconds remaining",
                               (initial < 0s ? estimatedTimeToComplete() : initial).count(),
                               estimateTimeRemaining().count());
    }
    return fmt::format("{} ({}; {:.2f}% of total engine progress)", className(), standing,
                       progressUnits());
}

bool PVMigrationEngineElement::shouldContinue() const {
    const auto owner = engine();
    return owner && owner->elementsShouldContinue();
}

Result<void> PVMigrationEngineElement::run() {
    hasRan = true;
    return {};
}

Seconds PVMigrationEngineElement::estimateTimeRemaining() const {
    return hasRan ? Seconds(0) : estimatedTimeToComplete();
}

void PVMigrationEngineElement::calculateProgressPercentages(Seconds total) {
    progressPercentage = total > 0s ? estimatedTimeToComplete() / total : 0.0;
}

std::string PVMigrationEngineElement::errorDomain() const {
    return fmt::format("{}Error", className());
}

std::shared_ptr<PVMigrationRequest> PVMigrationEngineElement::migrationRequest() const {
    const auto owner = engine();
    return owner ? owner->migrationRequest() : nullptr;
}

std::optional<Path> PVMigrationEngineElement::targetRoot() const {
    const auto request = migrationRequest();
    const auto target = request ? request->targetSystem.get() : nullptr;
    return target ? target->path() : std::nullopt;
}

std::shared_ptr<PVMigrationActivity>
PVMigrationEngineElement::beginActivity(std::string_view name) const {
    auto activity =
        std::make_shared<PVMigrationActivity>(fmt::format("{} ({:.2f}%)", name, progressUnits()));
    activity->setEstimatedDuration(initialTimeEstimate);
    return activity;
}

void PVMigrationEngineElement::finishActivity(
    const std::shared_ptr<PVMigrationActivity>& activity) {
    activity->finish();
    PVMigrationReport::sharedReport().addActivity(activity);
}

} // namespace portavo
