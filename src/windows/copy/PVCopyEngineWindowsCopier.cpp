#include "windows/copy/PVCopyEngineWindowsCopier.h"

#include "copy/PVCopyEngine.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/request/PVMigrationRequest.h"
#include "platform/base/text/Localization.h"
#include "platform/base/text/Text.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "windows/PVWindowsComponent.h"
#include "windows/PVWindowsDralPathMapper.h"

#include <utility>

namespace portavo {

namespace {

constexpr char sharedFolder[] = "/Users/Shared/";
constexpr char localizedMarkerFolder[] = ".localized";

/// For a strings entry: "\"" and "\\" would end it early or begin others.
std::string escapedForStrings(std::string_view text) {
    return text::replaceAll(text::replaceAll(text, "\\", "\\\\"), "\"", "\\\"");
}

PVCopierResult failure(Error error) {
    return PVCopierResult(std::unexpect, std::move(error));
}

} // namespace

void PVCopyEngineWindowsCopier::setComponent(std::shared_ptr<PVWindowsComponent> component) {
    m_component = std::move(component);
    setCopySize(m_component ? m_component->size().value_or(0) : 0);
}

std::string PVCopyEngineWindowsCopier::description() const {
    const std::string component = m_component ? m_component->description() : "(none)";
    if (!engine()) {
        return fmt::format("Copy: {} {} ({}) - No Engine Yet",
                           relativeDestinationPath().value_or(Path()), component,
                           sizeDescription());
    }
    return fmt::format("Copy: {} {} ({} - {})",
                       destinationPathConsideringSandbox().value_or(Path()), component,
                       sizeDescription(), sandboxDescription());
}

PVCopierResult PVCopyEngineWindowsCopier::preProcessReturningError() {
    const auto owner = engine();
    if (owner && !owner->shouldContinue())
        return stopped();
    m_quantityDataReceived = 0;
    setStartTime(Clock::now());
    return {};
}

PVCopierResult PVCopyEngineWindowsCopier::processReturningError() {
    TRY(PVCopyEngineCopier::processReturningError());
    if (!m_component)
        return failure(Error(PlatformError::Failed, "The copier has no component."));
    return copyComponent(*m_component, *this);
}

PVCopierResult PVCopyEngineWindowsCopier::copyComponent(const PVWindowsComponent& component,
                                                        PVNWindowsCopyActionDelegate& delegate) {
    if (!component.identifier())
        return failure(Error(PlatformError::Failed, "The component has no identifier."));
    PVNWindowsCopyAction action(*component.identifier(), component.size().value_or(0));
    action.setDelegate(&delegate);
    PVLogging::info("Sending component copy rock: {}", action.description());

    const auto owner = engine();
    const auto source = owner ? owner->sourceSystem() : nullptr;
    const auto proxy = source ? source->remoteProxy() : nullptr;
    Result<void> sent = proxy ? proxy->sendAction(action)
                              : fail(PlatformError::Unavailable, "The PC cannot be reached.");
    action.setDelegate(nullptr);
    if (!sent) {
        PVLogging::info("Component copy rock failed");
        return failure(sent.error());
    }
    return {};
}

std::optional<Path>
PVCopyEngineWindowsCopier::copyActionPathForXMURLString(PVNWindowsCopyAction&,
                                                        const std::string& location) {
    return copyPathForXMURLString(location, true);
}

void PVCopyEngineWindowsCopier::copyActionUpdatedFile(PVNWindowsCopyAction&, const PVNWindowsFile&,
                                                      std::uint64_t partialLength) {
    sizeCompletedUpdate(m_quantityDataReceived + partialLength);
}

void PVCopyEngineWindowsCopier::copyActionFinishedFile(PVNWindowsCopyAction&,
                                                       const PVNWindowsFile& file,
                                                       std::uint64_t length) {
    m_quantityDataReceived += length;
    sizeCompletedUpdate(m_quantityDataReceived);
    // Named by where it will be once the staged tree is in place, where nothing is yet, so it is
    // counted by the file as it was written. Working out that place makes the shared and disk
    // folders there too.
    const Path named = copyPathForXMURLString(file.path, false).value_or(file.localPath);
    countFinishedFile(named, files::status(file.localPath).value_or(files::Status{}));
}

std::optional<Path> PVCopyEngineWindowsCopier::basePath(bool sandboxed) const {
    return sandboxed ? destinationPathConsideringSandbox() : destinationPath();
}

std::optional<Path> PVCopyEngineWindowsCopier::rootPathForUser(const std::string& windowsUserName,
                                                               bool sandboxed) const {
    const auto owner = engine();
    const auto request = owner ? owner->migrationRequest() : nullptr;
    if (request) {
        for (const PVSharedUserEntry& shared : request->usersToTransfer()) {
            // Asked for every file: the entry is read in place, not copied.
            const auto [matches, home] = std::as_const(*shared).with([&](const PVUserEntry& entry) {
                const bool hasAccount = entry.uniqueHome && entry.finalUID;
                return std::pair(entry.oldShortName == windowsUserName,
                                 hasAccount ? entry.uniqueHome : std::nullopt);
            });
            if (!matches)
                continue;
            const auto base = basePath(sandboxed);
            // The account's own home, which may have another name than the account.
            if (base && home)
                return (*base / home->clamped()).asFolder();
            break;
        }
    }
    PVLogging::error("Unable to find original shortname for user with original shortname {}",
                     windowsUserName);
    return std::nullopt;
}

std::optional<Path> PVCopyEngineWindowsCopier::copyPathForXMURLString(const std::string& location,
                                                                      bool sandboxed) {
    if (!m_pathMap)
        return std::nullopt;
    const auto user = m_pathMap->userShortnameForXMURLString(location);
    const auto relative = m_pathMap->userRelativePathForXMURLString(location);
    // A location that the mapper refuses is not written anywhere.
    if (!relative)
        return std::nullopt;

    if (user) {
        if (const auto root = rootPathForUser(*user, sandboxed))
            return *root / *relative;
    }
    const auto base = basePath(sandboxed);
    if (!base)
        return std::nullopt;

    if (!user) {
        std::string diskName;
        if (m_pathMap->isSharedFilesXMURLString(location)) {
            if (const auto domain = m_pathMap->pathForDomainOfXMURLString(location))
                ensureLocalizedFolder(*base / *domain, domain->string(),
                                      localized("SHARED_FILES_FROM_OLD_COMPUTER"));
        } else if (m_pathMap->isOtherDiskXMURLString(location, &diskName)) {
            if (const auto domain = m_pathMap->pathForDomainOfXMURLString(location))
                ensureLocalizedFolder(*base / *domain, domain->string(),
                                      localized("FILES_FROM_X", diskName));
        }
        return *base / *relative;
    }

    // A PC user who is not migrated keeps the files in a folder of that name.
    if (!Path::isComponent(*user))
        return std::nullopt;
    const Path fallback = (Path(sharedFolder) / Path(*user)).asFolder();
    m_pathMap->mapShortnameToBasePath(*user, fallback);
    const auto redirected = m_pathMap->userRelativePathForXMURLString(location);
    if (!redirected)
        return std::nullopt;
    return *base / fallback / *redirected;
}

void PVCopyEngineWindowsCopier::ensureLocalizedFolder(const Path& folder,
                                                      const std::string& domainPath,
                                                      const std::string& localizedName) const {
    if (files::isPresent(folder))
        return;
    const auto shared = files::status(Path(sharedFolder));
    const auto made = createLocalizedDirectoryAtPath(
        folder, localizedName, shared ? std::optional(shared->mode & 07777) : std::nullopt,
        shared ? std::optional(shared->owner) : std::nullopt);
    if (!made) {
        PVLogging::error("Failed to create localized directory: {} - {}: {}", domainPath,
                         localizedName, made.error());
    }
}

Result<void> PVCopyEngineWindowsCopier::createLocalizedDirectoryAtPath(
    const Path& folder, const std::string& localizedName, std::optional<unsigned> mode,
    std::optional<files::Owner> owner) {
    const Path marker = folder.asFolder() / Path(localizedMarkerFolder);
    TRY(files::createFolders(marker.asFolder(), mode.value_or(0755), owner));
    const std::string entry = fmt::format("\"{}\" = \"{}\";", escapedForStrings(folder.stem()),
                                          escapedForStrings(localizedName));
    return files::write(marker / Path(fmt::format("{}.strings", currentLanguageCode())),
                        text::toUtf16WithByteOrderMark(entry));
}

} // namespace portavo
