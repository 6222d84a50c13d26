#include "windows/steps/PVWindowsMigrateFilesStep.h"

#include "copy/PVCopyEngine.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "platform/base/Exception.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsAnalyzer.h"
#include "windows/PVWindowsUser_Daemon.h"
#include "windows/copy/PVCopyEngineWindowsPathCopier.h"
#include "windows/steps/PVWindowsUtilities.h"

namespace portavo {

namespace {

/// Whom the copies of a path that goes to no user's home belong to.
constexpr std::uint32_t nobodyID = static_cast<std::uint32_t>(-2);

} // namespace

std::shared_ptr<PVWindowsMigrateFilesStep>
PVWindowsMigrateFilesStep::create(std::weak_ptr<PVMigrateEngine> engine) {
    std::shared_ptr<PVWindowsMigrateFilesStep> step(
        new PVWindowsMigrateFilesStep(std::move(engine)));
    adoptCopyEngine(step);
    return step;
}

PVWindowsMigrateFilesStep::PVWindowsMigrateFilesStep(std::weak_ptr<PVMigrateEngine> engine)
    : PVCopyingStep(std::move(engine), 0s) {}

std::string PVWindowsMigrateFilesStep::description() const {
    return m_fileCopyEngine->description();
}

Seconds PVWindowsMigrateFilesStep::estimatedTimeToCompletePhase(PVStepPhase phase) const {
    return phase == PVStepPhase::PreProcess || phase == PVStepPhase::Process
               ? PVCopyingStep::estimatedTimeToCompletePhase(phase)
               : 0s;
}

Result<void> PVWindowsMigrateFilesStep::prepare() {
    TRY(PVCopyingStep::prepare());
    // prepare() may come twice, and a cancelled copy engine would refuse the new copiers.
    m_fileCopyEngine->reset();
    totalSize = 0;
    completedSize = 0;
    setupCopiers();
    PVEngineProgress::sharedEngineProgress().registerNewPhase({
        .identifier = PVEngineProgressPhaseNameWindowsFiles,
        .phaseTimeType = PVEngineProgressPhaseTimeType::Counted,
        .totalSize = totalSize,
    });
    return {};
}

void PVWindowsMigrateFilesStep::setupCopiers() {
    const auto analyzer = PVManager::sharedManager().windowsAnalyzer();
    if (!analyzer) {
        PVLogging::error("No analyzer of the PC, so no custom path is copied");
        return;
    }
    analyzer->ensureSystemIsAnalyzed();
    setupCopiersForCustomPaths(
        analyzer->customPaths().value_or(std::vector<PVWindowsCustomPath>()));
}

void PVWindowsMigrateFilesStep::setupCopiersForCustomPaths(
    const std::vector<PVWindowsCustomPath>& paths) {
    const auto request = migrationRequest();
    if (!request)
        return;
    const auto current = PVSystem_Daemon::currentSystem();
    const auto pather = PVPaths::create(current, current, PVRequestType::Windows);
    const std::vector<PVSharedUserEntry> entries = request->usersToTransfer();
    const auto source = m_fileCopyEngine->sourceSystem();
    const std::string progressText = localized(
        "FILES_COPYING_FROM_SYSTEM", source ? source->systemName().value_or("") : std::string());

    auto safeDestination = [&](const Path& path) {
        return PVManager::sharedManager().safeDestinationForIntendedDestination(path, pather.get());
    };
    auto add = [&](std::string windowsPath, std::optional<Path> destination,
                   const PVSharedUserEntry* entry, const PVWindowsCustomPath& customPath) {
        if (!destination) {
            PVLogging::error("No place on this computer for {}", customPath.description());
            return;
        }
        auto copier = std::make_shared<PVCopyEngineWindowsPathCopier>(m_fileCopyEngine);
        copier->windowsSourcePath = std::move(windowsPath);
        copier->setRelativeDestinationPath(std::move(destination));
        copier->setTracksCompletedPaths(false);
        if (entry)
            copier->setAssociatedObject(*entry);
        copier->progressString.set(progressText);
        copier->setCopySize(customPath.size);
        m_fileCopyEngine->addCopier(copier);
    };
    auto inHome = [](const PVUserEntry& entry, const Path& path) -> std::optional<Path> {
        if (!entry.uniqueHome)
            return std::nullopt;
        return *entry.uniqueHome / path.clamped();
    };

    for (const PVWindowsCustomPath& customPath : paths) {
        if (!customPath.windowsPathRelativeToUserHome && !customPath.dralPathRelativeToUserHome) {
            add(customPath.windowsPath, safeDestination(customPath.dralPath), nullptr, customPath);
            continue;
        }
        for (const PVSharedUserEntry& shared : entries) {
            const PVUserEntry entry = shared->get();
            std::string windowsPath = customPath.windowsPath;
            if (customPath.windowsPathRelativeToUserHome) {
                const auto user = std::dynamic_pointer_cast<PVWindowsUser_Daemon>(entry.userObject);
                std::optional<std::string> userPath;
                try {
                    userPath = user ? customPath.windowsPathForUser(*user) : std::nullopt;
                } catch (const Exception& exception) {
                    PVLogging::error("{}: {}", customPath.description(), exception.what());
                }
                if (!userPath) {
                    PVLogging::error("{} has no home on the PC for {}", entry.oldShortName,
                                     customPath.description());
                    continue;
                }
                windowsPath = *userPath;
            }
            if (customPath.dralPathRelativeToUserHome)
                add(windowsPath, inHome(entry, customPath.dralPath), &shared, customPath);
            else
                add(windowsPath, safeDestination(customPath.dralPath), nullptr, customPath);
        }
    }
    totalSize = m_fileCopyEngine->copySize();
}

Result<void> PVWindowsMigrateFilesStep::process() {
    TRY(PVCopyingStep::process());
    // A repeat after a suspension starts afresh: the interrupted copier's warning is not this
    // run's.
    setWarnings({});
    PVLogging::verbose("Windows Migrate Files process: Starting running of copy engine");
    runCopyEngine(PVEngineProgressPhaseNameWindowsFiles);
    const std::vector<Error> recorded = warnings();
    if (!recorded.empty())
        return fail(recorded.back());
    return {};
}

void PVWindowsMigrateFilesStep::copierFailed(PVCopyEngineCopier& copier,
                                             const std::optional<Error>& error) {
    warningWithMessage(localized("FILES_MIGRATE_FAILED_GENERIC",
                                 copier.destinationPath().value_or(Path()).string()),
                       error);
    if (const std::string text = copier.errorString.get(); !text.empty())
        PVLogging::error("{}", text);
}

void PVWindowsMigrateFilesStep::copierSuceeded(PVCopyEngineCopier& copier) {
    PVFileAttributes attributes{
        .permissions = 0755, .ownerID = nobodyID, .groupOwnerName = "staff"};
    if (const auto* shared = std::any_cast<PVSharedUserEntry>(&copier.associatedObject());
        shared && *shared) {
        if (const auto uid = (*shared)->get().finalUID)
            attributes.ownerID = uid;
    }
    const auto destination = copier.destinationPathConsideringSandbox();
    if (!destination)
        return;
    if (auto changed = PVWindowsUtilities::setAttributesOnDirectory(*destination, true, attributes);
        !changed) {
        PVLogging::error("Unable to change permissions for path {}: {}", *destination,
                         changed.error());
    }
}

} // namespace portavo
