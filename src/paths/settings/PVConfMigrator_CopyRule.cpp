#include "copy/PVQuarantineManager.h"
#include "engine/manager/PVManager.h"
#include "paths/PVPaths.h"
#include "paths/settings/PVConfMigrator.h"
#include "paths/settings/PVConfMigratorRule.h"
#include "platform/base/Digest.h"
#include "platform/files/Files.h"
#include "platform/files/TemporarySibling.h"
#include "platform/packages/Bundle.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManager_DralOS.h"

namespace portavo {

namespace {

using Lookup = PVSystem_FileManagerProtocol::Lookup;

/// The copies of a rule stand apart from the record of copied paths: a rule must copy its item
/// even when a step copied the same path, or another rule did.
constexpr PVItemCopyOptions untracked{.trackCompletion = false};

std::optional<packages::BundleVersion> bundleVersionAt(const Path& path) {
    const auto bundle = packages::Bundle::open(path);
    if (!bundle)
        return std::nullopt;
    return bundle->version();
}

/// Where a copy rule's item comes from and goes.
struct CopyRulePlaces {
    const Path& rulePath;
    Path sourceItem;
    /// The destination as the rule asks for it, once it is safe; below the target's root.
    Path safe;
    Path destinationRoot;
    Path destinationItem;
    bool upgradeOrUpdate;
};

/// The folder of relocated items counts a reason once something is really put there.
std::optional<Path> relocationTarget(const CopyRulePlaces& places) {
    const auto folder = PVQuarantineManager::sharedManager().quarantineLocationForReason(
        PVQuarantineReason::Configuration);
    if (!folder)
        return std::nullopt;
    return places.destinationRoot / folder->clamped() / places.safe.clamped();
}

/// Where an item in the way is kept, under its own path among the relocated items.
std::optional<Path> asideTarget(const CopyRulePlaces& places) {
    const auto target = relocationTarget(places);
    if (!target)
        return std::nullopt;
    return Path(target->withoutTrailingSlash().string() +
                (places.upgradeOrUpdate ? ".system_default" : "~orig"));
}

/// False, with a line that says why, for an item that is not the person's to bring or that the
/// target has already. A bundle newer than the target's is to overwrite it.
bool isWorthCopying(const PVConfMigratorRule& rule, const CopyRulePlaces& places, bool& overwrite) {
    const Path& rulePath = places.rulePath;
    if (rule.skipIfDestinationExists && files::isPresent(places.destinationItem))
        return false;

    // Shipped defaults are no settings of the person's.
    if (!rule.skipChecksums.empty()) {
        std::set<std::uint32_t> checksums = rule.skipChecksums;
        const Path templateCopy = places.destinationRoot /
                                  Path(PVSystem_FileManager_DralOS::dataTemplateFolder).clamped() /
                                  rulePath.clamped();
        if (auto shipped = crc32OfFile(templateCopy))
            checksums.insert(*shipped);
        const auto checksum = crc32OfFile(places.sourceItem);
        if (!checksum) {
            PVLogging::error("Unable to compute checksum for {}", places.sourceItem);
            return false;
        }
        if (checksums.contains(*checksum)) {
            PVLogging::info("Skipping {} (checksum matches Quinvo-shipped default: {})", rulePath,
                            *checksum);
            return false;
        }
    }

    if (!rule.skipIfOlderThan.empty()) {
        const auto version = bundleVersionAt(places.sourceItem);
        if (version && version->shortVersionString) {
            const packages::BundleVersion least{.shortVersionString = rule.skipIfOlderThan};
            if (version->compare(least) < 0) {
                PVLogging::info("Skipping {} ({} is older than {})", rulePath,
                                *version->shortVersionString, rule.skipIfOlderThan);
                return false;
            }
            if (files::isPresent(places.destinationItem)) {
                const auto existing = bundleVersionAt(places.destinationItem);
                if (!existing || version->compare(*existing) <= 0) {
                    PVLogging::info("Skipping {} (target has same or more recent).", rulePath);
                    return false;
                }
            }
            overwrite = true;
        }
    }
    return true;
}

/// A rule whose migrated version is disabled puts the item among the relocated items only.
void copyIntoRelocatedItems(const CopyRulePlaces& places, bool doNotModifyTarget) {
    auto& quarantine = PVQuarantineManager::sharedManager();
    const auto seen = quarantine.seenReasons();
    const auto target = relocationTarget(places);
    // Only named, not used: the folder has no item for that reason.
    if (doNotModifyTarget)
        quarantine.setSeenReasons(seen);
    PVLogging::info("ConfMig. Copy (*disabled*) {} ", target);
    if (doNotModifyTarget || !target)
        return;
    (void)files::removeIfPresent(*target);
    (void)files::createFolders(target->parent());
    if (!PVManager::copyItemAtPath(places.sourceItem, *target, untracked))
        PVLogging::error("Failed to copy {} to {}: {}", places.sourceItem, *target, absentText);
}

/// A deferred copy is staged for the next start-up. An existing item stays where it is for that
/// install to replace, and with `keepAside` a copy of it is kept among the relocated items first.
void deferCopy(const CopyRulePlaces& places, bool keepAside) {
    if (keepAside) {
        if (const auto aside = asideTarget(places)) {
            (void)files::removeIfPresent(*aside);
            (void)files::createFolders(aside->parent());
            if (!PVManager::copyItemAtPath(places.destinationItem, *aside,
                                           {.overwrite = true, .trackCompletion = false}))
                PVLogging::error("Failed to copy {} to {}: {}", places.destinationItem, *aside,
                                 absentText);
        }
    }
    if (!PVManager::sharedManager().deferInstallSourcePath(places.sourceItem,
                                                           places.destinationItem, false))
        PVLogging::error("Failed to defer copy {} to {}", places.sourceItem,
                         places.destinationItem);
}

/// The replacement is made complete beside the item before the item goes. Without `overwrite`,
/// or when the item cannot be replaced, the item in the way is moved among the relocated items.
void copyIntoPlace(const CopyRulePlaces& places, bool exists, bool overwrite) {
    const Path& sourceItem = places.sourceItem;
    const Path& destinationItem = places.destinationItem;
    files::TemporarySibling staged(destinationItem);
    if (!PVManager::copyItemAtPath(sourceItem, staged.path(), untracked)) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, destinationItem, absentText);
        if (places.upgradeOrUpdate && !files::isPresent(sourceItem) &&
            files::isPresent(staged.path()))
            (void)files::rename(staged.path(), sourceItem);
        return;
    }
    std::optional<Error> kept;
    if (exists && overwrite) {
        auto replaced = staged.commit();
        if (replaced)
            return;
        PVLogging::error("Unable to remove existing item at {} (revert to moving aside existing "
                         "as ~orig): {}",
                         destinationItem, replaced.error());
        kept = replaced.error();
    }
    if (exists) {
        if (const auto aside = asideTarget(places)) {
            (void)files::removeIfPresent(*aside);
            (void)files::createFolders(aside->parent());
            if (!PVManager::copyItemAtPath(
                    destinationItem, *aside,
                    {.move = true, .overwrite = true, .trackCompletion = false}))
                PVLogging::error("Failed to copy {} to {}: {}", destinationItem, *aside,
                                 absentText);
        } else {
            PVLogging::error("Failed to copy {} to {}: {}", destinationItem, "Relocated Items",
                             absentText);
        }
    }
    // As a copy that does not overwrite: an item that could not be moved aside stays.
    std::optional<Error> failure;
    if (files::isPresent(destinationItem)) {
        failure = kept.value_or(Error::posix(EEXIST, "copy into place"));
    } else if (auto placed = staged.commit(); !placed) {
        failure = placed.error();
    }
    if (failure) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, destinationItem, *failure);
        // During an upgrade the copy was a move, and the staged item is the only one left.
        if (places.upgradeOrUpdate && !files::isPresent(sourceItem))
            (void)files::rename(staged.path(), sourceItem);
    }
    if (kept && !kept->isPosix(ENOENT))
        PVLogging::error("ERROR: {}", *kept);
}

} // namespace

void PVConfMigrator::migrateWithCopyRule(PVConfMigratorRule& rule) {
    const auto from = source();
    const auto to = destination();
    const auto sourceFiles = from ? from->fileSystem() : nullptr;
    const auto targetFiles = to ? to->fileSystem() : nullptr;
    const std::optional<Path> destinationRoot = targetFiles ? targetFiles->slash() : std::nullopt;
    if (!rule.path || !sourceFiles || !destinationRoot)
        return;
    const Path& rulePath = *rule.path;

    if (!sourceFiles->pathToRemoteFile(rulePath, Lookup::MakeAvailable).exists)
        return;
    const Path sourceItem =
        sourceFiles->pathToRemoteFile(rulePath, Lookup::MakeAvailable).localPath;
    const Path requested = rule.alternateDestination.empty() ? rulePath : rule.alternateDestination;
    PVManager& manager = PVManager::sharedManager();
    const auto pather = manager.pathSystem();
    const std::optional<Path> safe =
        manager.safeDestinationForIntendedDestination(requested, pather.get());
    // Joining nothing to the root would aim the copy at the root itself.
    if (!safe) {
        PVLogging::error("Failed to copy {} to {}: {}", sourceItem, requested,
                         "there is no safe destination");
        return;
    }
    if (safe->string() != requested.string())
        PVLogging::info("Rule destination changed due to HGD Check; possibly malicious symlink? "
                        "({} -> {})",
                        requested, *safe);
    const CopyRulePlaces places{.rulePath = rulePath,
                                .sourceItem = sourceItem,
                                .safe = *safe,
                                .destinationRoot = *destinationRoot,
                                .destinationItem = *destinationRoot / safe->clamped(),
                                .upgradeOrUpdate = PVManager::isUpgradeOrSUInProgress()};
    const Path& destinationItem = places.destinationItem;
    const bool defer = rule.deferredCopy && !places.upgradeOrUpdate;
    bool overwrite = rule.overwriteExistingPath;

    if (!isWorthCopying(rule, places, overwrite))
        return;

    if (!m_doNotModifyTarget && !files::isFolder(destinationItem.parent())) {
        PVLogging::info("Creating {}", destinationItem.parent());
        (void)files::createFolders(destinationItem.parent());
    }

    bool disabled = rule.disableMigratedVersion;
    if (disabled && PVManager::isSoftwareUpdateInProgress()) {
        overwrite = false;
        disabled = false;
    }

    if (auto* dralos = dynamic_cast<PVSystem_FileManager_DralOS*>(sourceFiles.get());
        dralos && dralos->matchesFileInDataTemplateWithPath(sourceItem, rulePath)) {
        // The source never changed the previous system's default, so there is nothing of the
        // person's to carry over.
        PVLogging::info("Skipping {} (template checksum matches that of the previous OS)",
                        rulePath);
        return;
    }

    if (disabled) {
        copyIntoRelocatedItems(places, m_doNotModifyTarget);
        return;
    }

    const bool exists = files::isPresent(destinationItem);
    PVLogging::info(
        "ConfMig. Copy{} {} {}",
        !exists     ? ""
        : overwrite ? " (overwrite)"
                    : " (move aside existing as ~orig)",
        rulePath,
        rule.alternateDestination.empty()
            ? std::string()
            : fmt::format("(Redirected Destination to: {})", rule.alternateDestination));
    if (m_doNotModifyTarget)
        return;

    if (defer) {
        deferCopy(places, exists && !overwrite);
        return;
    }
    copyIntoPlace(places, exists, overwrite);
}

} // namespace portavo
