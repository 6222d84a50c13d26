#include "windows/steps/PVWindowsMigrateUserComponentsStep.h"

#include "accounts/PVUser.h"
#include "engine/PVMigrateEngine.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsDralPathMapper.h"
#include "windows/PVWindowsMigrationRequest.h"
#include "windows/copy/PVCopyEngineWindowsCopier.h"
#include "windows/steps/PVWindowsUtilities.h"

namespace portavo {

namespace {

constexpr char rootURLKey[] = "RootURL";

std::vector<std::shared_ptr<PVWindowsComponent>> selectedComponents(const PVUserEntry& entry) {
    std::vector<std::shared_ptr<PVWindowsComponent>> components;
    for (const Value& value : entry.selectedComponents) {
        if (auto chosen = PVWindowsComponentEntry::fromValue(value))
            components.push_back(std::move(chosen->component));
    }
    return components;
}

std::string fullNameOf(const PVUserEntry& entry) {
    return entry.userObject ? entry.userObject->fullName() : entry.longName.value_or("");
}

} // namespace

std::shared_ptr<PVWindowsMigrateUserComponentsStep>
PVWindowsMigrateUserComponentsStep::create(std::weak_ptr<PVMigrateEngine> engine,
                                           std::shared_ptr<PVWindowsDralPathMapper> pathMap) {
    std::shared_ptr<PVWindowsMigrateUserComponentsStep> step(
        new PVWindowsMigrateUserComponentsStep(std::move(engine), std::move(pathMap)));
    adoptCopyEngine(step);
    return step;
}

std::uint64_t PVWindowsMigrateUserComponentsStep::finalSizeWithEngine(PVMigrateEngine& engine) {
    const auto request = engine.migrationRequest();
    std::uint64_t size = 0;
    for (const PVSharedUserEntry& shared :
         request ? request->usersToTransfer() : std::vector<PVSharedUserEntry>()) {
        for (const auto& component : selectedComponents(shared->get()))
            size += component->size().value_or(0);
    }
    return size;
}

Result<void> PVWindowsMigrateUserComponentsStep::prepare() {
    TRY(PVWindowsMigrateComponentStep::prepare());
    if (const auto request = migrationRequest()) {
        for (const PVSharedUserEntry& shared : request->usersToTransfer()) {
            const PVUserEntry entry = shared->get();
            const std::string pcName = entry.userObject ? entry.userObject->name() : "";
            for (const auto& component : selectedComponents(entry)) {
                const std::string label = component->localizedDescription().value_or("");
                const auto copier = addComponentCopier(
                    component, localized("COPYING_OWNED_COMPONENT", fullNameOf(entry), label),
                    localized("Couldn't transfer someone's something", pcName, label));
                copier->context = shared;
            }
        }
    }
    registerPhase(PVEngineProgressPhaseNameWindowsUserComponents);
    return {};
}

Result<void> PVWindowsMigrateUserComponentsStep::process() {
    const auto request = migrationRequest();
    const std::vector<PVSharedUserEntry> entries =
        request ? request->usersToTransfer() : std::vector<PVSharedUserEntry>();
    // A repeat after a suspension collects them again; the accounts step's "User" stays.
    for (const PVSharedUserEntry& shared : entries) {
        shared->with([](PVUserEntry& entry) {
            if (entry.importParameters)
                entry.importParameters->components.clear();
        });
    }

    const Result<void> copied = runCopiers(PVEngineProgressPhaseNameWindowsUserComponents);
    if (isInterrupted())
        return copied;

    // Also after a failed copy: what did arrive must not stay root's.
    Result<void> fixed;
    for (const PVSharedUserEntry& shared : entries) {
        const PVUserEntry entry = shared->get();
        if (!entry.uniqueHome || !entry.finalUID)
            continue;
        const Path home = stagedPath(*entry.uniqueHome);
        const auto changed = PVWindowsUtilities::setAttributesOnDirectory(
            home, true,
            {.permissions = 0755, .ownerID = entry.finalUID, .groupOwnerName = "staff"});
        if (!changed) {
            PVLogging::error("Unable to fix permissions for user's home {}: {}", home,
                             changed.error());
            fixed = changed;
        }
    }
    return copied ? fixed : copied;
}

void PVWindowsMigrateUserComponentsStep::copierStarted(PVCopyEngineCopier& copier) {
    const auto* windowsCopier = dynamic_cast<PVCopyEngineWindowsCopier*>(&copier);
    const auto owner = engine();
    if (!windowsCopier || !windowsCopier->component() || !owner)
        return;
    const auto* shared = std::any_cast<PVSharedUserEntry>(&windowsCopier->context);
    const std::string fullName = shared && *shared ? fullNameOf((*shared)->get()) : "";
    owner->migrateProgressKey(
        "COPYING_OWNED_COMPONENT",
        {fullName, windowsCopier->component()->localizedDescription().value_or("")}, *this);
}

void PVWindowsMigrateUserComponentsStep::copierSuceeded(PVCopyEngineCopier& copier) {
    const auto* windowsCopier = dynamic_cast<PVCopyEngineWindowsCopier*>(&copier);
    if (!windowsCopier || !windowsCopier->component())
        return;
    const auto* shared = std::any_cast<PVSharedUserEntry>(&windowsCopier->context);
    if (!shared || !*shared)
        return;
    const PVWindowsComponent& component = *windowsCopier->component();

    Dictionary imported;
    if (const auto& attributes = component.attributes()) {
        imported.emplace("attributes", *attributes);
        const auto rootURL = attributes->find(rootURLKey);
        const auto location =
            rootURL != attributes->end() ? rootURL->second.asString() : std::nullopt;
        if (location && windowsDralPathMap()) {
            if (const auto path = windowsDralPathMap()->userRelativePathForXMURLString(*location))
                imported.emplace("path", path->string());
        }
    }
    (*shared)->with([&](PVUserEntry& entry) {
        if (!entry.importParameters)
            entry.importParameters.emplace();
        entry.importParameters->components[static_cast<std::int64_t>(component.type())].push_back(
            std::move(imported));
    });
}

} // namespace portavo
