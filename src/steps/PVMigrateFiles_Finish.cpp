#include "steps/PVMigrateFiles.h"

#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineUtilities.h"
#include "copy/PVSandboxTools.h"
#include "copy/PVTaskManager.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPathGroups.h"
#include "paths/PVPaths.h"
#include "platform/base/Digest.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/PropertyList.h"
#include "platform/files/Files.h"
#include "platform/files/Walker.h"
#include "platform/packages/Bundle.h"
#include "platform/system/Installation.h"
#include "utils/PVLogging.h"
#include "utils/PVPathSizer.h"

#include <cmath>
#include <set>

namespace portavo {
namespace {

constexpr char localizeFoldersKey[] = "localizeFoldersForApplications";

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

/// Sets the parent folder of the bundle up to show its name in the person's language.
void localizeParentFolderForBundle(const Path& bundle) {
    const Path marker = bundle.withoutTrailingSlash().parent() / ".localized";
    if (files::isPresent(marker))
        return;
    if (const auto written = files::write(marker, ""); !written)
        PVLogging::warning("Could not localize {}: {}", marker.parent(),
                           written.error().description());
}

} // namespace

Result<void> PVMigrateFiles::postProcess() {
    TRY(PVMigrationEngineStep::postProcess());
    const double share = progressPercentageForPhase(PVStepPhase::PostProcess) * 100.0;
    const auto parent = parentProgress.get();
    std::shared_ptr<Progress> own;
    const Queue& progressQueue = PVManager::sharedManager().progressQueue();
    if (share >= 1.0 && parent) {
        own = Progress::create();
        progressQueue.sync([&] {
            own->setTotalUnitCount(3);
            parent->addChild(own, static_cast<std::int64_t>(share));
        });
        progress.set(own);
    }
    const auto completeUnits = [&](std::int64_t units) {
        if (own)
            progressQueue.sync([&] { own->setCompletedUnitCount(units); });
    };

    renameApplicationBundles();
    completeUnits(1);
    localizeFoldersForApplications();
    completeUnits(2);
    dedupeWallpaper();
    touchExtensionsAndRebuildCache();
    if (own)
        completeUnits(own->totalUnitCount());
    return {};
}

void PVMigrateFiles::renameApplicationBundles() {
    const auto pather = PVManager::sharedManager().pathSystem();
    const auto root = targetRoot();
    if (!pather || !root)
        return;
    const PVPaths::Redirections redirections = pather->allLocalRedirections();
    if (redirections.empty())
        return;
    PVLogging::info("Renaming Application bundles locally to match remote configuration");
    // The newer version that this run staged lies at the old name too, and would come into place
    // there at the restart, beside the old version under the new name.
    const auto owner = engine();
    std::optional<Path> staged;
    if (owner && owner->useSandbox())
        staged = *root / PVSandboxTools::sandboxPath();
    for (const auto& [oldPath, newPath] : redirections) {
        for (const std::optional<Path>& base : {root, staged}) {
            if (!base)
                continue;
            const Path from = (*base / oldPath.clamped()).withoutTrailingSlash();
            const Path to = (*base / newPath.clamped()).withoutTrailingSlash();
            if (!files::isPresent(from))
                continue;
            PVCopyEngineUtilities::ensureParentPathExists(to.parent(), *base / "Applications/");
            PVManager::moveItemAtPath(from, to, false);
        }
    }
}

bool PVMigrateFiles::localizeFoldersForApplications() {
    if (hasProgressForKey(localizeFoldersKey))
        return true;
    const auto request = migrationRequest();
    const auto pather = PVManager::sharedManager().pathSystem();
    const auto root = targetRoot();
    if (request && pather && root && request->copiesFileGrouping(PVPathGrouping::Applications)) {
        for (const Path& bundle : PVPathGroups::applicationGroupBundlesToLocalize(*pather))
            localizeParentFolderForBundle(*root / bundle.clamped());
    }
    progressCompletedForKey(localizeFoldersKey);
    return true;
}

std::string PVMigrateFiles::wallpaperChecksum(const Path& file) {
    const auto digest = sha256OfFile(file);
    return digest ? hex(*digest) : std::string();
}

void PVMigrateFiles::dedupeWallpaper() {
    const auto root = targetRoot();
    if (!root)
        return;
    std::set<std::string> known;
    const auto eachPicture = [](const Path& folder, std::string_view problem,
                                const std::function<void(const Path&)>& visit) {
        if (!files::isPresent(folder))
            return;
        files::Walker walker(folder);
        while (const files::Walker::Entry* entry = walker.next()) {
            if (entry->visit == files::Walker::Visit::LeaveFolder && entry->error)
                PVLogging::warning("{} ({})", problem, entry->error->description());
            if (entry->visit != files::Walker::Visit::Item)
                continue;
            if (entry->error) {
                PVLogging::warning("Problem get attrs for wallpaper at {} ({})", entry->path,
                                   entry->error->description());
                continue;
            }
            visit(entry->path);
        }
    };
    eachPicture(*root / "System/Library/Desktop Pictures/", "Problem enumerating system wallpaper",
                [&](const Path& picture) {
                    if (auto sum = wallpaperChecksum(picture); !sum.empty())
                        known.insert(std::move(sum));
                });
    if (const auto listed = plist::read(installation::resource("PreviousWallpaperChecksums.plist")))
        for (const std::string& sum : listed->strings())
            known.insert(sum);

    std::vector<Path> duplicates;
    eachPicture(*root / "Library/Desktop Pictures/", "Problem enumerating user wallpaper",
                [&](const Path& picture) {
                    if (const auto sum = wallpaperChecksum(picture); known.contains(sum))
                        duplicates.push_back(picture);
                });
    for (const Path& picture : duplicates) {
        PVLogging::info("Deduping wallpaper: {}", picture);
        if (const auto removed = files::remove(picture); !removed)
            PVLogging::warning("Couldn't remove wallpaper at {} ({})", picture,
                               removed.error().description());
    }
}

void PVMigrateFiles::touchExtensionsAndRebuildCache() {
    const auto root = targetRoot();
    if (!m_driverCacheNeedsUpdate) {
        PVLogging::info("The driver cache is up-to-date");
        return;
    }
    PVLogging::info("The driver cache is NOT up-to-date on {}", root.value_or(Path()));
    if (!root)
        return;
    const double now = Date::now().secondsSince1970;
    const files::Timestamp stamp{.seconds = static_cast<std::int64_t>(now),
                                 .nanoseconds =
                                     static_cast<std::uint32_t>((now - std::floor(now)) * 1e9)};
    if (const auto touched = files::setTimes(*root / "System/Library/Extensions", stamp, stamp);
        !touched)
        PVLogging::error("Failed to touch /System/Library/Extensions ({})", touched.error().code());
    if (!PVManager::isUpgradeOrSUInProgress())
        LaunchTaskSync("/usr/sbin/drivercache", {"-system-caches"});
    LaunchTaskSync("/usr/sbin/drivercache", {"-update-volume", root->string()});
}

void PVMigrateFiles::removeIncompleteBundles(const PVCopyEngineCopier& copier) {
    const auto copyEngine = copier.engine();
    if (!copyEngine || !copyEngine->useSandbox())
        return;
    const auto staged = copier.sandboxedDestinationPath();
    const auto original = copier.sourcePath();
    if (!staged || !files::isPresent(*staged))
        return;
    // A bundle is useless when partial. A staged one may lack the very information file that
    // tells it for one, so its source is asked too.
    const auto isBundle = [&](const Path& stagedFolder) {
        const auto below = stagedFolder.relativeTo(*staged);
        return packages::pathIsBundle(stagedFolder) ||
               (original && below && packages::pathIsBundle(*original / *below));
    };
    // A bundle is incomplete when it lacks something of the source's. A copy that accounts for
    // what arrived, as one from another computer does, tells; otherwise the source is measured,
    // and where it cannot be, the bundle is taken to be incomplete, as the target's own copy
    // then stays.
    PVPathSizer sizer;
    const auto isIncomplete = [&](const Path& stagedBundle) {
        const auto below = stagedBundle.relativeTo(*staged);
        if (!below)
            return true;
        if (const std::optional<bool> whole = copier.arrivedWhole(*below))
            return !*whole;
        if (!original)
            return true;
        const Path sourceBundle = *original / *below;
        if (!files::isPresent(sourceBundle))
            return true;
        return sizer.directorySizeAndCount(sourceBundle) !=
               sizer.directorySizeAndCount(stagedBundle);
    };
    std::vector<Path> incomplete;
    if (isBundle(*staged)) {
        if (isIncomplete(*staged))
            incomplete.push_back(*staged);
    } else if (files::isFolder(*staged)) {
        files::Walker walker(*staged);
        while (const files::Walker::Entry* entry = walker.next()) {
            if (entry->visit != files::Walker::Visit::EnterFolder || entry->depth == 0 ||
                !isBundle(entry->path))
                continue;
            walker.skipContents();
            if (isIncomplete(entry->path))
                incomplete.push_back(entry->path);
        }
    }
    for (const Path& bundle : incomplete) {
        PVLogging::warning("Removing the incomplete {} from staging", bundle);
        if (const auto removed = files::removeIfPresent(bundle); !removed)
            PVLogging::error("Could not remove {}: {}", bundle, removed.error().description());
    }
}

} // namespace portavo
