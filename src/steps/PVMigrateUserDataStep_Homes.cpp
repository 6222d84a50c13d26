#include "steps/PVMigrateUserDataStep.h"

#include "accounts/PVDralUser_Daemon.h"
#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineNopCopier.h"
#include "engine/PVMigrateEngine.h"
#include "engine/manager/PVManager.h"
#include "engine/progress/PVEngineProgress.h"
#include "engine/progress/PVEngineProgressPhase.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/files/Files.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"

#include <algorithm>

namespace portavo {

// Where each home goes

std::optional<Path>
PVMigrateUserDataStep::relativeDestinationUserHomeForUserDict(const PVUserEntry& entry) const {
    if (entry.homeDir)
        return entry.homeDir;
    if (!entry.userObject)
        return std::nullopt;
    return relativeDestinationUserHomeForUser(*entry.userObject, destinationsBefore(&entry));
}

std::set<Path> PVMigrateUserDataStep::destinationsBefore(const PVUserEntry* entry) const {
    std::set<Path> taken;
    const auto request = migrationRequest();
    if (!request)
        return taken;
    for (const PVUserEntry& earlier : request->userEntries()) {
        if (entry && earlier.oldShortName == entry->oldShortName)
            break;
        std::optional<Path> home = earlier.homeDir;
        if (!home && earlier.userObject)
            home = relativeDestinationUserHomeForUser(*earlier.userObject, taken);
        if (home)
            taken.insert(home->asFolder());
    }
    return taken;
}

std::optional<Path>
PVMigrateUserDataStep::relativeDestinationUserHomeForUser(const PVUser& user,
                                                          const std::set<Path>& taken) const {
    PVLogging::info("Determining user's home directory: {}", user.fullName());
    std::optional<Path> candidate;
    if (user.isRoot() || (PVManager::isUpgradeOrSUInProgress() && user.homeDirIsRedirected())) {
        candidate = user.relativeHomeDir();
    } else if (const std::string name = user.shortNameForImport(); Path::isComponent(name)) {
        // A name from the source's record must not lead anywhere but into the users folder.
        candidate = Path(fmt::format("/Users/{}/", name));
    }

    const auto system = target();
    const auto root = system ? system->path() : std::nullopt;
    if (candidate && root) {
        const std::vector<Path> replaced = deletedUsersHomeDirectories();
        // An account that stays owns its home where nothing stands yet too: a cancelled run
        // leaves the accounts that it made, whose homes it had only staged.
        std::set<std::string> goes;
        for (const ReplacedAccount& account : usersToReplace())
            goes.insert(account.name);
        std::set<Path> recorded;
        for (const auto& account : system->allUsers()) {
            if (!account || goes.contains(account->name()))
                continue;
            if (const auto home = account->relativeHomeDir())
                recorded.insert(home->asFolder());
        }
        const auto isFree = [&](const Path& relative) {
            if (taken.contains(relative.asFolder()))
                return false;
            const Path absolute = *root / relative;
            if (std::ranges::any_of(replaced,
                                    [&](const Path& home) { return home.isSameAs(absolute); }))
                return true;
            return !files::isPresent(absolute) && !recorded.contains(relative.asFolder());
        };
        if (!isFree(*candidate)) {
            const Path first = *candidate;
            for (std::int64_t number = 1;; ++number) {
                candidate = first.parent() / Path(fmt::format("{}_{}/", first.name(), number));
                if (isFree(*candidate))
                    break;
            }
        }
    }

    if (!shouldMigrateUserDataForUser(user)) {
        if (auto home = user.relativeHomeDir())
            return home;
        PVLogging::warning("Warning: {}'s home directory field is empty.", user.fullName());
    }
    return candidate;
}

// The copiers

void PVMigrateUserDataStep::createHomeDirectoryCopiersForUsers() {
    const auto request = migrationRequest();
    const auto sourceSystem = source();
    if (!request)
        return;
    const bool isRemote = sourceSystem && sourceSystem->isRemoteSystem();
    std::set<Path> taken;
    for (const PVSharedUserEntry& shared : request->usersToTransfer()) {
        if (!shouldContinue())
            break;
        const PVUserEntry entry = shared->get();
        const auto user = std::dynamic_pointer_cast<PVDralUser_Daemon>(entry.userObject);
        if (!user) {
            PVLogging::error("User with id {} not found in source system",
                             entry.userObject ? entry.userObject->uid() : 0);
            continue;
        }
        std::optional<Path> destination = entry.homeDir;
        if (!destination)
            destination = relativeDestinationUserHomeForUser(*user, taken);
        // As destinationsBefore() counts them, so that the manager is told the same places.
        if (destination)
            taken.insert(destination->asFolder());
        if (!shouldMigrateUserDataForUser(*user)) {
            PVLogging::info("{}'s home directory ({}) will not be copied.", user->fullName(),
                            user->relativeHomeDir().value_or(Path()));
            continue;
        }
        if (destination)
            shared->with([&](PVUserEntry& fields) { fields.homeDir = destination; });
        if (!user->currentAbsolutePathToHomeDir() && !isRemote) {
            PVLogging::error("Warning: No home directory found for {}", user->name());
            continue;
        }
        if (!destination) {
            PVLogging::error("Failed to get destination for user {}", user->name());
            warningWithMessage(localized("USERINFO_COPYING_USER_DATA_FAILED", user->fullName()));
            continue;
        }
        createCopierForUser(user, *destination);
    }
    // The entries' homes were changed in place, which the request saves with its next change.
    request->setUsersToTransfer(request->usersToTransfer());

    totalSize = m_fileCopyEngine->copySize();
    totalFileCount = m_fileCopyEngine->copyCount();
    PVMigrationInfo info;
    info.size = totalSize.load();
    request->homeDirectoriesInfo.set(info);
    PVEngineProgress::sharedEngineProgress().registerNewPhase({
        .identifier = PVEngineProgressPhaseNameHomeDirectory,
        .phaseTimeType = PVEngineProgressPhaseTimeType::Counted,
        .totalItems = totalFileCount,
        .totalSize = totalSize,
    });
}

void PVMigrateUserDataStep::createCopierForUser(const std::shared_ptr<PVDralUser_Daemon>& user,
                                                const Path& relativeTargetHome) {
    createComprehensiveCopierForUser(user, relativeTargetHome);
}

void PVMigrateUserDataStep::createComprehensiveCopierForUser(
    const std::shared_ptr<PVDralUser_Daemon>& user, const Path& relativeTargetHome) {
    std::optional<Path> sourceHome = user->relativeHomeDir();
    Path destination = relativeTargetHome;
    if (user->cryptwell() && user->shouldUseAlternateCryptwellHomeDirPath()) {
        sourceHome = user->cryptwellAlternateHomeDirPath();
        destination = PVDralUser_Daemon::cryptwellAlternateHomeDirPath(relativeTargetHome);
    }
    const auto sourceSystem = source();
    const auto copier = sourceSystem ? sourceSystem->copier() : nullptr;
    if (!copier) {
        PVLogging::error("The source gave no copier for the home of {}", user->name());
        warningWithMessage(localized("USERINFO_COPYING_USER_DATA_FAILED", user->fullName()));
        return;
    }
    copier->setRelativeSourcePath(sourceHome);
    copier->setRelativeDestinationPath(destination);
    copier->progressString.set(localized("USERINFO_COPYING_USER_DATA", user->fullName()));
    copier->errorString.set(localized("USERINFO_COPYING_USER_DATA_FAILED", user->fullName()));
    copier->setAssociatedObject(std::shared_ptr<PVUser>(user));
    if (const auto fileCopier = std::dynamic_pointer_cast<PVCopyEngineFileCopier>(copier)) {
        fileCopier->setRemoteUser(user);
        fileCopier->setIgnoreBundleVersion(true);
        const auto excluded = user->pathsExcluded();
        fileCopier->setRelativeExcludedPaths({excluded.begin(), excluded.end()});
    }
    if (const auto nop = std::dynamic_pointer_cast<PVCopyEngineNopCopier>(copier)) {
        nop->setOverwriteDestination(true);
        nop->setSupportResumption(true);
    }
    PVSizeAndCount size;
    if (const auto pather = PVManager::sharedManager().pathSystem())
        size = user->sizeAndCountOfDataToCopyWithPather(*pather);
    if (size.size == 0)
        PVLogging::warning("Warning: Could not calculate size of {}'s home directory.",
                           user->fullName());
    copier->setCopySize(size.size, size.count);
    m_fileCopyEngine->addCopier(copier);
}

} // namespace portavo
