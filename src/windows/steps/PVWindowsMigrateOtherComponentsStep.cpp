#include "windows/steps/PVWindowsMigrateOtherComponentsStep.h"

#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"
#include "windows/steps/PVWindowsUtilities.h"

namespace portavo {

namespace {

std::vector<PVWindowsComponentEntry>
otherDiskComponents(const std::shared_ptr<PVMigrationRequest>& request) {
    const auto windows = std::dynamic_pointer_cast<PVWindowsMigrationRequest>(request);
    return windows ? windows->otherDiskComponentDicts() : std::vector<PVWindowsComponentEntry>();
}

} // namespace

std::shared_ptr<PVWindowsMigrateOtherComponentsStep>
PVWindowsMigrateOtherComponentsStep::create(std::weak_ptr<PVMigrateEngine> engine,
                                            std::shared_ptr<PVWindowsDralPathMapper> pathMap) {
    std::shared_ptr<PVWindowsMigrateOtherComponentsStep> step(
        new PVWindowsMigrateOtherComponentsStep(std::move(engine), std::move(pathMap)));
    adoptCopyEngine(step);
    return step;
}

std::uint64_t PVWindowsMigrateOtherComponentsStep::finalSizeWithEngine(PVMigrateEngine& engine) {
    std::uint64_t size = 0;
    for (const auto& entry : otherDiskComponents(engine.migrationRequest()))
        size += entry.component->size().value_or(0);
    return size;
}

Result<void> PVWindowsMigrateOtherComponentsStep::prepare() {
    TRY(PVWindowsMigrateComponentStep::prepare());
    for (const auto& entry : otherDiskComponents(migrationRequest())) {
        addComponentCopier(entry.component,
                           localized("FILES_COPYING_FROM_SYSTEM", entry.component->name()),
                           localized("USERINFO_COPYING_USERS_FAILED"));
    }
    registerPhase(PVEngineProgressPhaseNameWindowsOtherComponents);
    return {};
}

Result<void> PVWindowsMigrateOtherComponentsStep::process() {
    const Result<void> copied = runCopiers(PVEngineProgressPhaseNameWindowsOtherComponents);
    if (isInterrupted())
        return copied;

    // Also after a failed copy: what did arrive must not stay root's.
    const auto shared = PVFileAttributes::ofItem(Path("/Users/Shared/"));
    if (!shared) {
        PVLogging::error("Unable to get the attributes of /Users/Shared: {}", shared.error());
        return copied ? fail(shared.error()) : copied;
    }
    const Path folder = stagedPath(Path("/Users/Shared/"));
    const std::string prefix = text::substitute(XMSharedDiskDirectoryName, {""});
    Result<void> fixed;
    for (const std::string& name : files::list(folder).value_or(std::vector<std::string>())) {
        if (!name.starts_with(prefix))
            continue;
        const Path item = folder / Path(name);
        if (auto changed = PVWindowsUtilities::setAttributesOnDirectory(item, true, *shared);
            !changed) {
            PVLogging::error("Unable to fix permissions for shared item {}: {}", item,
                             changed.error());
            fixed = changed;
        }
    }
    return copied ? fixed : copied;
}

void PVWindowsMigrateOtherComponentsStep::copierStarted(PVCopyEngineCopier& copier) {
    const auto* windowsCopier = dynamic_cast<PVCopyEngineWindowsCopier*>(&copier);
    if (const auto owner = engine(); owner && windowsCopier && windowsCopier->component()) {
        owner->migrateProgressKey("COPYING_SYSTEM_COMPONENT",
                                  {windowsCopier->component()->localizedDescription().value_or("")},
                                  *this);
    }
}

} // namespace portavo
