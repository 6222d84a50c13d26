#include "windows/steps/PVWindowsMigrateSystemComponentsStep.h"

#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"
#include "windows/steps/PVWindowsUtilities.h"

namespace portavo {

namespace {

std::vector<PVWindowsComponentEntry>
systemComponents(const std::shared_ptr<PVMigrationRequest>& request) {
    const auto windows = std::dynamic_pointer_cast<PVWindowsMigrationRequest>(request);
    return windows ? windows->systemComponentDicts() : std::vector<PVWindowsComponentEntry>();
}

} // namespace

std::shared_ptr<PVWindowsMigrateSystemComponentsStep>
PVWindowsMigrateSystemComponentsStep::create(std::weak_ptr<PVMigrateEngine> engine,
                                             std::shared_ptr<PVWindowsDralPathMapper> pathMap) {
    std::shared_ptr<PVWindowsMigrateSystemComponentsStep> step(
        new PVWindowsMigrateSystemComponentsStep(std::move(engine), std::move(pathMap)));
    adoptCopyEngine(step);
    return step;
}

std::uint64_t PVWindowsMigrateSystemComponentsStep::finalSizeWithEngine(PVMigrateEngine& engine) {
    std::uint64_t size = 0;
    for (const auto& entry : systemComponents(engine.migrationRequest()))
        size += entry.component->size().value_or(0);
    return size;
}

Result<void> PVWindowsMigrateSystemComponentsStep::prepare() {
    TRY(PVWindowsMigrateComponentStep::prepare());
    for (const auto& entry : systemComponents(migrationRequest())) {
        const std::string label = entry.component->localizedDescription().value_or("");
        addComponentCopier(entry.component, localized("COPYING_SYSTEM_COMPONENT", label),
                           localized("Couldn't transfer something", label));
    }
    registerPhase(PVEngineProgressPhaseNameWindowsSystemComponents);
    return {};
}

Result<void> PVWindowsMigrateSystemComponentsStep::process() {
    const Result<void> copied = runCopiers(PVEngineProgressPhaseNameWindowsSystemComponents);
    if (isInterrupted())
        return copied;

    // Also after a failed copy: what did arrive must not stay root's.
    const Path folder = stagedPath(PVWindowsDralPathMapper::basePathForSharedDomain());
    if (!files::isPresent(folder))
        return copied;
    const auto shared = PVFileAttributes::ofItem(Path("/Users/Shared/"));
    if (!shared) {
        PVLogging::error("Unable to get the attributes of /Users/Shared: {}", shared.error());
        return copied ? fail(shared.error()) : copied;
    }
    if (auto fixed = PVWindowsUtilities::setAttributesOnDirectory(folder, true, *shared); !fixed) {
        PVLogging::error("Unable to fix permissions for shared item {}: {}", folder, fixed.error());
        return copied ? fixed : copied;
    }
    return copied;
}

void PVWindowsMigrateSystemComponentsStep::copierStarted(PVCopyEngineCopier& copier) {
    const auto* windowsCopier = dynamic_cast<PVCopyEngineWindowsCopier*>(&copier);
    if (const auto owner = engine(); owner && windowsCopier && windowsCopier->component()) {
        owner->migrateProgressKey("COPYING_SYSTEM_COMPONENT",
                                  {windowsCopier->component()->localizedDescription().value_or("")},
                                  *this);
    }
}

} // namespace portavo
