/*
 * Answers for a grouping by going over its list of categories and adding up what the pather holds
 * for them: paths, amounts or copiers. Nothing is kept here between calls; the state lies in the
 * pather. Figures come either from the finished classification or from the pather's preliminary
 * classifier, which can be asked without waiting. Both go through the same table of categories, so
 * early and final figures cover the same ground.
 */
#include "paths/PVPathGroups.h"

#include "copy/PVCopyEngineFileCopier.h"
#include "engine/manager/PVManager.h"
#include "paths/walk/PVPathsDirectoryClassifier.h"
#include "platform/base/text/Localization.h"
#include "sources/PVSystem_Daemon.h"

namespace portavo {

namespace {

// Ties categories to groupings for all the functions below, so a change here moves paths, sizes
// and copiers together. System and IncompatibleApps belong to no grouping. Inside the lists a bare
// Applications is the category, not the grouping of that name.
std::vector<PVPathCategory> categoriesOf(PVPathGrouping grouping) {
    using enum PVPathCategory;
    switch (grouping) {
    case PVPathGrouping::Applications:
        return {Applications, Library, SystemLibraryPrivateFrameworks};
    case PVPathGrouping::Settings:
        return {LibraryPreferences, LibraryPreferencesDirectoryService};
    case PVPathGrouping::Printers:
        return {Printers};
    case PVPathGrouping::ServerData:
        return {Server, LegacyServer};
    case PVPathGrouping::OtherFiles:
        return {Slash};
    case PVPathGrouping::All:
        break;
    }
    // All ends here, and so does a stored number such as 9. The callers' loops then run zero times
    // and give an empty result, not an error.
    return {};
}

PVSizeAndCount preliminaryAmountOf(PVPathGrouping grouping, const PVPaths& pather) {
    PVSizeAndCount amount;
    for (PVPathCategory category : categoriesOf(grouping))
        amount += pather.preliminaryClassifier().amountOf(category);
    return amount;
}

Path intendedDestination(const Path& path, PVPathCategory category, PVPathGrouping grouping,
                         const PVPaths& pather) {
    if (category == PVPathCategory::LegacyServer)
        return Path("/Library/Server/Previous/") / path;
    // The redirect is looked up by the exact path; without an entry the item keeps its place.
    if (grouping == PVPathGrouping::Applications)
        return pather.redirectForSourcePath(path).value_or(path);
    return path;
}

} // namespace

PathSet PVPathGroups::coalescedPathsForGrouping(PVPathGrouping grouping, PVPaths& pather) {
    PathSet paths;
    for (PVPathCategory category : categoriesOf(grouping))
        paths.merge(pather.coalescedUserPathsIn(category));
    return paths;
}

PVSizeAndCount PVPathGroups::sizeAndCountOfGrouping(PVPathGrouping grouping, PVPaths& pather) {
    PVSizeAndCount amount;
    for (PVPathCategory category : categoriesOf(grouping))
        amount += {pather.totalSizeOfPathsIn(category), pather.totalCountOfPathsIn(category)};
    return amount;
}

void PVPathGroups::sizeOfGrouping(PVPathGrouping grouping, PVPaths& pather,
                                  std::function<void(PVSizeAndCount)> callback,
                                  std::function<void(const Error&)> failure) {
    // The callback owns a reference to the pather, which keeps it alive until the walk ends. The
    // pather must itself be held by a shared_ptr, or shared_from_this() throws.
    pather.ensureFilesystemIsClassifiedAsync(
        [grouping, pather = pather.shared_from_this(), callback = std::move(callback)] {
            callback(sizeAndCountOfGrouping(grouping, *pather));
        },
        std::move(failure));
}

Result<std::vector<std::shared_ptr<PVCopyEngineFileCopier>>>
PVPathGroups::copiersForGrouping(PVPathGrouping grouping, PVPaths& pather) {
    TRY(pather.ensureFilesystemIsClassified());
    // Looked up once, so that all copiers come from the same system. A source that has gone
    // matters only when there is a path to copy: a grouping without paths still succeeds with an
    // empty list.
    const auto source = pather.system();
    const bool isApplications = grouping == PVPathGrouping::Applications;

    std::vector<std::shared_ptr<PVCopyEngineFileCopier>> copiers;
    for (PVPathCategory category : categoriesOf(grouping)) {
        for (const Path& path : pather.coalescedUserPathsIn(category)) {
            // A missing source and a copier of another kind both end as null here, and so give the
            // same error. Copiers already built in this call are dropped with it.
            auto copier = std::dynamic_pointer_cast<PVCopyEngineFileCopier>(
                source ? source->copier() : nullptr);
            if (!copier)
                return fail(pathsError(PVPathsError::SourceUnavailable));
            copier->setRelativeSourcePath(path);
            copier->setRelativeDestinationPath(
                PVManager::sharedManager().safeDestinationForIntendedDestination(
                    intendedDestination(path, category, grouping, pather), &pather));
            copier->setIgnoreBundleVersion(!isApplications);
            if (isApplications)
                copier->progressString.set(localized("FILES_COPYING_FROM_APP_FOLDER"));
            copiers.push_back(std::move(copier));
        }
    }
    return copiers;
}

std::uint64_t PVPathGroups::preliminarySizeOfGrouping(PVPathGrouping grouping,
                                                      const PVPaths& pather) {
    return preliminaryAmountOf(grouping, pather).size;
}

std::uint64_t PVPathGroups::preliminaryCountForGrouping(PVPathGrouping grouping,
                                                        const PVPaths& pather) {
    return preliminaryAmountOf(grouping, pather).count;
}

void PVPathGroups::updatePreliminaryGroupSizeDelegates(
    const PVPaths::PathGroupSizeDelegates& delegates, const PVPaths& pather) {
    const auto send = [&](PVPathGrouping grouping, PVSizeAndCount amount) {
        const auto listeners = delegates.find(grouping);
        if (listeners == delegates.end())
            return;
        for (const auto& listener : listeners->second)
            listener->preliminarySizeForPathGroup(amount.size, amount.count, grouping);
    };

    // Starts with the system files because no grouping counts them. With 10 bytes of System, 4 of
    // Applications and 1 of Settings, the listeners for All get 15. The sum has to be built here,
    // since All has no categories of its own.
    PVSizeAndCount total = pather.preliminaryClassifier().amountOf(PVPathCategory::System);
    for (PVPathGrouping grouping : allPathGroupings) {
        const PVSizeAndCount amount = preliminaryAmountOf(grouping, pather);
        send(grouping, amount);
        total += amount;
    }
    send(PVPathGrouping::All, total);
}

PathSet PVPathGroups::applicationGroupBundlesToLocalize(const PVPaths&) {
    return {};
}

} // namespace portavo
