#include "engine/manager/PVManager.h"

#include "accounts/PVUser.h"
#include "copy/PVCopyEngineUtilities.h"
#include "copy/PVQuarantineManager.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager_State.h"
#include "engine/request/PVMigrationRequest.h"
#include "paths/PVPaths.h"
#include "platform/base/Exception.h"
#include "platform/disks/DLManager.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "steps/PVMigrateUserDataStep.h"
#include "utils/PVAnalyticsManager.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

#include <algorithm>

namespace portavo {
namespace {

constexpr std::string_view dataVolume = "/System/Volumes/Data/";
constexpr std::string_view systemLibrary = "/System/Library/";

Path standardized(const Path& path) {
    return (Path("/") / path).clamped();
}

/// Overrides are prefixes of the text, and so may end in the middle of a name.
bool startsWithAnyOf(const Path& path, const PathSet& prefixes) {
    return std::ranges::any_of(prefixes, [&](const Path& prefix) {
        return path.string().starts_with(prefix.withoutTrailingSlash().string());
    });
}

std::string_view yesOrNo(bool answer) {
    return answer ? "Yes" : "No";
}

PathSet userHomesOf(const PVMigrationRequest& request, const PVMigrateEngine& engine) {
    PathSet homes;
    const auto add = [&](const std::optional<Path>& home) {
        if (home && !home->empty())
            homes.insert(standardized(*home).asFolder());
    };

    if (const auto target = request.targetSystem.get()) {
        for (const auto& user : target->filteredUsers(PVSystem::migratableUsersFilter()))
            add(user->relativeHomeDir());
        if (const auto superuser = target->getUserWithID(0))
            add(superuser->relativeHomeDir());
    }
    if (const auto step = engine.findStepOfClass<PVMigrateUserDataStep>()) {
        for (const PVUserEntry& entry : request.userEntries())
            add(step->relativeDestinationUserHomeForUserDict(entry));
    }
    return homes;
}

/// One destination on its way through the redirections, and whether its volume can be written.
class Destination {
public:
    Destination(const Path& requested, PVPaths& pather)
        : m_pather(pather),
          m_target(pather.comparisonSystem()),
          m_targetFiles(m_target ? m_target->fileSystem() : nullptr),
          m_requested(requested),
          m_path(standardized(requested)) {
        const auto source = pather.system();
        m_comesFromDataVolume = source && source->enumeratesDirectlyFromDatavolume();
        if (!m_comesFromDataVolume)
            m_path = PVManager::applySyntheticRedirections(m_path, pather);
        else if (requested.isAbsolute())
            redirectToDataVolume();
        examineVolume();
    }

    const Path& path() const { return m_path; }
    bool isWritable() const { return m_isWritable; }

    std::optional<Path> targetRoot() const {
        return m_targetFiles ? m_targetFiles->slash() : std::nullopt;
    }

    /// The integrity rules know the data volume only by its template.
    Path templatePath() const {
        const auto withinDataVolume =
            m_wasRedirected ? m_path.relativeTo(dataVolume) : std::nullopt;
        return Path("/System/Library/Templates/Data/") / withinDataVolume.value_or(m_path);
    }

    /// Whether the migration data expressly sends something here.
    bool isOverridden() const {
        return PVPaths::isPathContainedInPathList(m_path, m_pather.allConfMigratorUserPaths()) ||
               startsWithAnyOf(
                   m_path, m_pather.pathOverridesOfType(PVPathOverrideType::DoNotCoalescePrefixes));
    }

private:
    void redirectToDataVolume() {
        const std::optional<Path> root = targetRoot();
        const auto contentRoot = m_targetFiles ? m_targetFiles->userContentRoot() : std::nullopt;
        if (!root || !contentRoot)
            return;
        // The content root is a path of this computer; a destination is one within the target.
        const Path redirected =
            Path("/") / contentRoot->relativeTo(*root).value_or(dataVolume) / m_path;
        PVLogging::info(
            "System Defense: Initially redirected Root-destined path to Data Volume root: {} -> {}",
            m_path, redirected);
        m_path = redirected;
        m_wasRedirected = true;
    }

    /// The links above the item are followed, as far as its folders exist.
    static Path withFoldersResolved(const Path& path) {
        if (path.isRoot())
            return path;
        const auto resolved = files::resolveLinks(path.parent());
        return (resolved ? *resolved : withFoldersResolved(path.parent())) / path.name();
    }

    void examineVolume() {
        const std::optional<Path> root = targetRoot();
        const Path expanded = root ? withFoldersResolved(*root / m_path) : Path("/");
        Path existing = expanded;
        while (!existing.isRoot() && !files::isPresent(existing))
            existing = existing.parent();

        const auto disk = root ? DLManager::shared()->diskForPath(existing) : nullptr;
        if (!disk) {
            PVLogging::info(
                "System Defense: Could not find a disk for path (possibly a broken symlink?) {}",
                m_path);
            return;
        }
        m_isWritable =
            disk->filesystemType() != DiskFileSystem::XVFS || disk->role() != DiskRole::System;
        if (m_isWritable)
            return;

        PVLogging::info(
            "System Defense: ROSV Permission denied. Input path: ({}) After Redirections path: ({}) Full Intended path: ({}), Symlink Expanded: ({}), Target System: ({}), TSFS Type: ({}), TS Root: ({})",
            m_requested, m_path, existing, expanded, m_target, m_targetFiles->className(), root);
        PVLogging::info("System Defense: Given targetDisk: {} Role: {}", disk, disk->role());
        PVLogging::info("System Defense: {} -> Root? {}. Direct DV Enumeration? {}.", m_requested,
                        yesOrNo(m_requested.isAbsolute()), yesOrNo(m_comesFromDataVolume));
        redirectOutOfSystemLibrary();
    }

    void redirectOutOfSystemLibrary() {
        const PathSet& places =
            m_pather.pathOverridesOfType(PVPathOverrideType::RedirectedSystemLibrary);
        if (!m_path.isBelow(systemLibrary) || !startsWithAnyOf(m_path, places))
            return;
        const Path redirected = Path("/Library/") / *m_path.relativeTo(systemLibrary);
        PVLogging::info("System Defense: Redirecting read-only target {} to {}", m_path,
                        redirected);
        m_path = redirected;
        m_isWritable = true;
    }

    PVPaths& m_pather;
    const std::shared_ptr<PVSystem_Daemon> m_target;
    const std::shared_ptr<PVSystem_FileManagerProtocol> m_targetFiles;
    const Path m_requested;
    Path m_path;
    bool m_comesFromDataVolume = false;
    bool m_wasRedirected = false;
    bool m_isWritable = false;
};

struct Protection {
    bool isReserved = false;
    bool isInHome = false;
    bool isOverridden = false;
    bool isRejectedByRules = false;

    bool isAllowed() const { return isOverridden || (!isReserved && !isInHome); }
};

enum class Placement { InPlace, History, Security };

Placement placementByRules(const Destination& destination, const Protection& protection) {
    if (!protection.isRejectedByRules) {
        if (protection.isAllowed())
            return Placement::InPlace;
        if (!protection.isReserved)
            return Placement::Security;
        PVLogging::info(
            "System Defense: Hole-punching System Defense due to Hullguard override for {}",
            destination.path());
        return Placement::InPlace;
    }

    PVLogging::info("System Defense: sealward_preflight rejected path: {}",
                    destination.templatePath());
    if (protection.isOverridden) {
        PVLogging::info(
            "System Defense: Hole-punching Hullguard due to Migration Data override for {}",
            destination.path());
        return Placement::InPlace;
    }
    if (PVManager::isUpgradeOrSUInProgress()) {
        PVLogging::info("System Defense: Hole-punching Hullguard during Upgrade or Update for {}",
                        destination.path());
        return Placement::InPlace;
    }
    return protection.isAllowed() ? Placement::History : Placement::Security;
}

Placement placementFor(const Destination& destination, const Protection& protection) {
    const Placement placement = placementByRules(destination, protection);
    if (destination.isWritable())
        return placement;
    PVLogging::info("System Defense: Cannot target read-only location {}", destination.path());
    return Placement::Security;
}

} // namespace

void PVManager::setupSystemDefenseForRequest() {
    const PathSet reserved = {"/System/"};
    const auto request = currentRequest();
    const PathSet homes = request ? userHomesOf(*request, *m_engine) : PathSet();
    m_defense->quinvoLocations.set(reserved);
    m_defense->userLocations.set(homes);

    PVLogging::info("----------------System Defense----------------");
    PVLogging::info("Preventing Migration directly into these subpaths:");
    for (const Path& location : reserved)
        PVLogging::info("{} (Quinvo-Reserved location)", location);
    for (const Path& location : homes)
        PVLogging::info("{} (User home location)", location);
    PVLogging::info("----------------------------------------------");
}

Path PVManager::applySyntheticRedirections(const Path& path, PVPaths& pather) {
    for (const auto& [link, target] : pather.allSyntheticSymlinkPaths()) {
        if (const std::optional<Path> remainder = path.relativeTo(link)) {
            const Path folder = target.isAtOrBelow(dataVolume) ? target : Path(dataVolume) / target;
            return (folder.asFolder() / *remainder).clamped();
        }
    }
    return path.clamped();
}

std::optional<Path> PVManager::safeDestinationForIntendedDestination(const Path& requested,
                                                                     PVPaths* pather) {
    if (!pather) {
        PVLogging::error("Error: Missing pather");
        return std::nullopt;
    }
    if (requested.empty())
        throw Exception("InvalidPathException", "The supplied path is invalid.");

    const Destination destination(requested, *pather);
    const Path& path = destination.path();
    const auto holdsPath = [&](const PathSet& locations) {
        return PVPaths::isPathContainedInPathList(path, locations);
    };
    const Protection protection{
        .isReserved = m_defense->quinvoLocations.with(holdsPath),
        .isInHome = m_defense->userLocations.with(holdsPath),
        .isOverridden = destination.isOverridden(),
        .isRejectedByRules =
            integrityRulesReject(destination.templatePath(), destination.targetRoot()),
    };
    const Placement placement = placementFor(destination, protection);
    if (placement == Placement::InPlace)
        return path;

    if (protection.isReserved)
        PVAnalyticsManager::sharedManager()->traceQuarantinedPath(path);
    // Every store asks for a save, so only the first relocation makes one.
    if (const auto request = currentRequest(); request && !request->systemDefenseTriggered.get())
        request->systemDefenseTriggered.set(true);

    const std::optional<Path> folder =
        placement == Placement::History
            ? systemDefenseQuarantinePath()
            : PVQuarantineManager::sharedManager().quarantineLocationForReason(
                  PVQuarantineReason::Security);
    return folder ? std::optional(*folder / path) : std::nullopt;
}

std::optional<Path> PVManager::systemDefenseQuarantinePath() const {
    constexpr std::string_view name = "QuarantineRoot/";
    const std::optional<Path> history = historyPathForCurrentRequest();
    const std::optional<Path> historyOnTarget = historyPathForCurrentRequestOnTarget();
    if (!history || !historyOnTarget)
        return std::nullopt;

    for (const Path& folder : {*historyOnTarget, *historyOnTarget / name})
        PVCopyEngineUtilities::ensureParentPathExists(folder, folder.parent());
    return *history / name;
}

void PVManager::loadSealwardConfigFromRoot(const Path& root) {
    m_defense->rules.set(IntegrityProtection::shared()->parseManifest(
        root / "System/Library/Sandbox/sealward.conf"));
}

bool PVManager::integrityRulesReject(const Path& path, const std::optional<Path>& targetRoot) {
    std::call_once(m_defense->firstUseOfRules, [&] {
        if (!m_defense->rules.get())
            loadSealwardConfigFromRoot(targetRoot.value_or("/"));
    });
    const auto rules = m_defense->rules.get();
    return rules && rules->rejectsWriteTo(path);
}

} // namespace portavo
