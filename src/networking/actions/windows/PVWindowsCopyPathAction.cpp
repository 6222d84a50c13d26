#include "networking/actions/windows/PVWindowsCopyPathAction.h"

#include "networking/actions/PVNCopyEntry.h"
#include "platform/files/Files.h"

namespace portavo {

PVWindowsCopyPathAction::PVWindowsCopyPathAction(std::string sourcePath, Path destinationPath)
    : PVNCopyAction(Path(sourcePath), std::move(destinationPath), std::nullopt, {}, {}),
      m_sourcePath(std::move(sourcePath)) {}

void PVWindowsCopyPathAction::setDelegate(PVNWindowsCopyPathActionDelegate* delegate) {
    m_delegate = delegate;
    if (!delegate)
        setShouldContinueBlock({});
    else
        setShouldContinueBlock([this] { return m_delegate->copyActionShouldContinue(*this); });
}

std::string PVWindowsCopyPathAction::description() const {
    return fmt::format("<{} {}: {} ({}) -> {}>", descriptionForActionID(actionID()), uniqueID(),
                       m_sourcePath, m_expandedPath.value_or("not expanded"), destination());
}

Value PVWindowsCopyPathAction::request() const {
    Value request = PVNCopyAction::request();
    // The PC's path travels as its text, not as the bytes of a path of this computer.
    Dictionary fields = request.dictionary();
    fields["Source"] = Value(m_expandedPath.value_or(m_sourcePath));
    return fields;
}

Result<void> PVWindowsCopyPathAction::exchange(PVNStream& stream) {
    // The place of a custom path, such as a folder deep in a new home, need not exist yet. What
    // is made for it belongs to whoever owns the folder it is made in.
    const Path parent = destination().withoutTrailingSlash().parent();
    std::optional<files::Owner> owner;
    for (Path existing = parent; !owner; existing = existing.withoutTrailingSlash().parent()) {
        if (auto status = files::status(existing); status && status->isFolder())
            owner = status->owner;
        else if (existing.isRoot() || existing.empty())
            break;
    }
    if (auto parents = files::createFolders(parent, 0755, owner); !parents)
        return fail(Error(errorDomain(), PVWindowsCopyPathActionError::CopyFailed,
                          fmt::format("The place for {} could not be made", destination()))
                        .causedBy(parents.error()));
    TRY(PVNCopyAction::exchange(stream));
    const std::vector<std::string> failed = failedPaths();
    if (!failed.empty())
        setError(Error(errorDomain(), PVWindowsCopyPathActionError::FilesRefused,
                       fmt::format("{} items of {} were not written", failed.size(),
                                   m_expandedPath.value_or(m_sourcePath)))
                     .with("LocalizedRecoveryOptions", Value::arrayOf(failed)));
    return {};
}

std::optional<files::Owner> PVWindowsCopyPathAction::translatedOwner(files::Owner /*owner*/,
                                                                     unsigned /*mode*/) {
    // A PC has no owners that mean anything here; the step gives the items theirs.
    return files::Owner{0, 0};
}

std::optional<Error> PVWindowsCopyPathAction::acceptEntry(PVNCopyEntry& entry) {
    if (entry.leave || entry.error)
        return std::nullopt;
    if ((entry.type != files::Type::File && entry.type != files::Type::Folder) ||
        entry.hardLinkTo || entry.linkTarget)
        return Error(PlatformError::NotAllowed,
                     "Only files and folders are copied from a PC: " + entry.path);
    entry.mode &= 0777;
    entry.attributes.clear();
    return std::nullopt;
}

void PVWindowsCopyPathAction::fileFinished(const std::string& path, const files::Status& status,
                                           std::uint64_t size) {
    if (!m_delegate || !status.isFile())
        return;
    const Path local = path.empty() ? destination() : destination().asFolder() / Path(path);
    m_delegate->copyActionFinishedFile(*this, {.path = path, .localPath = local}, size);
}

void PVWindowsCopyPathAction::fileProgress(const std::string& path, std::uint64_t bytes) {
    if (!m_delegate)
        return;
    const Path local = path.empty() ? destination() : destination().asFolder() / Path(path);
    m_delegate->copyActionUpdatedFile(*this, {.path = path, .localPath = local}, bytes);
}

} // namespace portavo
