/*
 * Prepares the copying of files and corrects the ownership of what arrives. The first phase turns
 * away copies made earlier and missing sources, creates the destination's parent and, if there is
 * a remote user, enters that user's home by setting two environment variables and telling the
 * manager; the last phase or the closing call leaves it again. Each finished file has its owner
 * translated by the engine's translator before it is counted. That step relies on the user's ids
 * and the set of linked files that the first phase has reset.
 */
#include "copy/PVCopyEngineFileCopier.h"

#include "accounts/PVDralUser_Daemon.h"
#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVCopyEngine.h"
#include "copy/PVCopyEngineUtilities.h"
#include "engine/manager/PVManager.h"
#include "engine/report/PVUsageTracing.h"
#include "platform/files/Attributes.h"
#include "platform/system/processes/Environment.h"
#include "sources/local/PVSystem_Daemon_DLDiskBased.h"
#include "utils/PVLogging.h"

namespace portavo {
namespace {

using Code = PVCopyEngineFileCopierError;

// These hold the translated ids, not those of the source, and are set only between entering and
// leaving a home.
constexpr const char* currentUserVariable = "PV_CURRENT_USER_UID";
constexpr const char* currentGroupVariable = "PV_CURRENT_USER_GID";

constexpr unsigned setUserIdBit = 04000;
constexpr unsigned setGroupIdBit = 02000;
constexpr std::string_view capabilityAttribute = "security.capability";

constexpr const char* systemMissingText = "System path does not exist.";

std::string detailsOfMissingSystem(const PVSystem_Daemon* system) {
    // The cast turns a null system into a null disk, so that case falls through to the text below,
    // which allows for a missing type.
    if (const auto* disk = dynamic_cast<const PVSystem_Daemon_DLDiskBased*>(system)) {
        return fmt::format("{} ({} - {})", systemMissingText,
                           disk->deviceBus().value_or("No deviceBus"),
                           disk->deviceModelName().value_or("No deviceModelName"));
    }
    return fmt::format("A source of type ({}) does not have a valid source path.",
                       system ? std::optional(system->className()) : std::nullopt);
}

/// In a home, an id that has no bit which the user's own lacks counts as the user's. Root's does.
std::uint32_t idInHome(std::uint32_t id, std::uint32_t usersId) {
    // With a usersId of 501, the ids 0 and 500 become 501, while 502 has a bit that 501 lacks and
    // stays.
    return (id & ~usersId) == 0 ? usersId : id;
}

} // namespace

std::set<Path> PVCopyEngineFileCopier::excludedPaths() const {
    std::set<Path> paths;
    // Exclusions are written relative to the copier's own source path, so without one there are
    // none. The results are still relative to the system path.
    if (relativeSourcePath()) {
        for (const std::string& path : m_relativeExcludedPaths)
            paths.insert(*relativeSourcePath() / path);
    }
    return paths;
}

PVCopierResult PVCopyEngineFileCopier::preProcessReturningError() {
    TRY(PVCopyEngineCopier::preProcessReturningError());
    // The base phase has just failed if there was no engine, which is why the pointer is used
    // below without a check.
    const auto owner = engine();
    const std::optional<Path> source = sourcePath();
    const std::optional<Path> destination = destinationPathConsideringSandbox();

    // A skip leaves as an error with a code of its own, before any folder is made or home entered.
    if (wasCompletedEarlier()) {
        PVLogging::info("(RESUME) Copier skipping copying from {} to {}", source, destination);
        return fail(PVCopyEngineFileCopierErrorDomain, Code::AlreadyCopied,
                    "Source path already copied.");
    }
    TRY(checkSourceExists(*owner));

    // Comes after the source check, so a copy that cannot start creates no parent folder.
    if (destination) {
        PVCopyEngineUtilities::ensureParentPathExists(
            destination->parent(), source ? std::optional(source->parent()) : std::nullopt);
    }
    const auto user = remoteUser();
    // Assigned on every run, also to none, so that the ids of an earlier user do not linger.
    m_remoteUserIDs = user ? std::optional(files::Owner{user->uid(), user->gid()}) : std::nullopt;
    if (m_remoteUserIDs)
        enterUserHome(*owner, *m_remoteUserIDs);
    // An identity left from an earlier run would make newOwnerFor() pass over a linked file that
    // has been written again.
    m_translatedLinkedFiles.clear();
    return {};
}

Result<void> PVCopyEngineFileCopier::checkSourceExists(const PVCopyEngine& engine) const {
    const auto system = engine.sourceSystem();
    const std::optional<Path> source = sourcePath();
    // A remote system's path is not looked for here, so its absence goes unnoticed at this point.
    if ((system && system->isRemoteSystem()) || (source && files::isPresent(*source)))
        return {};

    PVLogging::error("Copier is not able to access source path: {}", source);
    // If the system's root is still there, only this path is missing. Otherwise the whole system
    // counts as gone, and the error carries details of it.
    if (const auto root = system ? system->path() : std::nullopt; root && files::exists(*root)) {
        return fail(PVCopyEngineFileCopierErrorDomain, Code::SourceMissing,
                    "Source path does not exist.");
    }
    return fail(Error(PVCopyEngineFileCopierErrorDomain, Code::SystemMissing, systemMissingText)
                    .with(PVUsageTracerErrorString, detailsOfMissingSystem(system.get())));
}

void PVCopyEngineFileCopier::enterUserHome(const PVCopyEngine& engine, files::Owner user) {
    // Both stay none without a translator. With one, the user id may still lack a translation, but
    // the group id is always a number.
    std::optional<std::string> uid;
    std::optional<std::string> gid;
    if (const auto& translator = engine.uidGidTranslator()) {
        const auto ids = translator->translatedUID(user.user, user.group);
        uid = ids.uid.transform([](auto id) { return std::to_string(id); });
        gid = std::to_string(ids.gid);
    }
    environment::set(currentUserVariable, uid);
    environment::set(currentGroupVariable, gid);
    // Set before the paths are looked at, so that leaveUserHome() clears the variables even if the
    // manager was not told.
    m_isInUserHome = true;

    const std::optional<Path> newHome = destinationPathConsideringSandbox();
    if (engine.sourceSystemPath() && newHome)
        PVManager::sharedManager().enterUserHome(*engine.sourceSystemPath(), *newHome);
}

void PVCopyEngineFileCopier::leaveUserHome() {
    // The exchange makes a second call do nothing. After a successful run there are two, from
    // postProcessReturningError() and from finallyWithErrorOccured().
    if (!std::exchange(m_isInUserHome, false))
        return;
    const std::optional<Path> home = sourcePath();
    const std::optional<Path> newHome = destinationPathConsideringSandbox();
    if (home && newHome)
        PVManager::sharedManager().leaveUserHome(*home, *newHome);
    environment::set(currentUserVariable, std::nullopt);
    environment::set(currentGroupVariable, std::nullopt);
}

PVCopierResult PVCopyEngineFileCopier::postProcessReturningError() {
    TRY(PVCopyEngineCopier::postProcessReturningError());
    leaveUserHome();
    return {};
}

void PVCopyEngineFileCopier::finallyWithErrorOccured(bool errorOccurred) {
    PVCopyEngineCopier::finallyWithErrorOccured(errorOccurred);
    // Covers the runs in which a phase failed or was stopped after the home had been entered.
    leaveUserHome();
}

void PVCopyEngineFileCopier::finishedFileAtPath(const Path& file) {
    // One look at the file serves the owner and the count: a change of owner leaves the type,
    // size, links and identity that the count reads as they were. A file that cannot be examined
    // keeps its owner and counts as an item of no size.
    const Result<files::Status> status = files::status(file);
    if (status)
        updateCompletedFilePermissions(file, *status);
    countFinishedFile(file, status.value_or(files::Status{}));
}

void PVCopyEngineFileCopier::updateCompletedFilePermissions(const Path& file,
                                                            const files::Status& status) {
    const std::optional<files::Owner> newOwner = newOwnerFor(status);
    if (!newOwner)
        return;

    // A change of owner drops the set-id bits and the capabilities, which only a file can have.
    const Result<std::string> capabilities =
        status.isFile() ? files::attribute(file, capabilityAttribute) : Result<std::string>();
    // After a failure nothing is restored, but the caller still counts the file.
    if (!files::setOwner(file, *newOwner)) {
        logOwnerFailure(file, *newOwner);
        return;
    }
    // The mode is the one read before the change of owner: a file of mode 04755 that has dropped
    // to 0755 gets 04755 back. Without either bit the mode is not written.
    if ((status.mode & (setUserIdBit | setGroupIdBit)) != 0 && !files::setMode(file, status.mode))
        logSetIdFailure(file);
    // Anything but a regular file arrives here with an empty value, and a failed read has none, so
    // neither is written back.
    if (capabilities && !capabilities->empty() &&
        !files::setAttribute(file, capabilityAttribute, *capabilities))
        PVLogging::error("Could not restore capabilities on {}", file);
}

// None means that the owner is left alone: there is no engine or translator, the linked file was
// dealt with under another name, or the ids translate to themselves. The call remembers a linked
// file's identity, so asking twice about the same file gives none the second time.
std::optional<files::Owner> PVCopyEngineFileCopier::newOwnerFor(const files::Status& status) {
    const auto owner = engine();
    if (!owner || !owner->uidGidTranslator())
        return std::nullopt;
    // A second name would show the translated owner, and have that translated in its turn.
    if (!status.isFolder() && status.linkCount > 1 &&
        !m_translatedLinkedFiles.insert(status.identity).second)
        return std::nullopt;

    // In the home of user 501 with group 20, a file of 0:0 is treated as 501:20 from here on. The
    // test for root's files below therefore sees the adjusted id.
    files::Owner old = status.owner;
    if (const auto& user = m_remoteUserIDs)
        old = {idInHome(old.user, user->user), idInHome(old.group, user->group)};

    PVUIDGIDTranslator& translator = *owner->uidGidTranslator();
    const auto ids = translator.translatedUID(old.user, old.group);
    // A user id without a translation is kept, while the group always comes from the translator:
    // 501:20 with no user id and group 100 gives 501:100. For root's files with the set-group-id
    // bit, the group is then translated by itself.
    files::Owner translated{ids.uid.value_or(old.user), ids.gid};
    // Root's files get group 0, which must not become the group that a program runs as.
    if (old.user == 0 && (status.mode & setGroupIdBit) != 0)
        translated.group = translator.translatedGID(old.group);

    return translated != old ? std::optional(translated) : std::nullopt;
}

void PVCopyEngineFileCopier::logOwnerFailure(const Path& file, files::Owner owner) {
    PVLogging::error("Could not Set Permissions on {} {} {}", file, owner.user, owner.group);
}

void PVCopyEngineFileCopier::logSetIdFailure(const Path& file) {
    PVLogging::error("Could not restore SUID/SGID bit state on {}", file);
}

} // namespace portavo
