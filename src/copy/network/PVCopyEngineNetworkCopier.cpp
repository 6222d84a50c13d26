#include "copy/network/PVCopyEngineNetworkCopier.h"

#include "accounts/PVUIDGIDTranslator.h"
#include "copy/PVCopyEngine.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "engine/report/PVMigrationReport.h"
#include "networking/PVNetworkProtocol.h"
#include "networking/actions/PVNSourceRoot.h"
#include "utils/PVLogging.h"

namespace portavo {

PVCopyEngineNetworkCopier::PVCopyEngineNetworkCopier(std::shared_ptr<PVNetworkSourceProxy> proxy,
                                                     bool rosvSource,
                                                     const std::shared_ptr<PVCopyEngine>& engine)
    : PVCopyEngineFileCopier(engine), m_proxy(std::move(proxy)), m_rosvSource(rosvSource) {}

bool PVCopyEngineNetworkCopier::usesArchiveForm() const {
    return m_proxy && m_proxy->protocolVersion() >= PVNetworkProtocolQARFeatureVersion;
}

PVCopierResult PVCopyEngineNetworkCopier::processReturningError() {
    TRY(PVCopyEngineFileCopier::processReturningError());
    const auto owner = engine();
    const std::optional<Path> destination = destinationPathConsideringSandbox();
    if (!owner || !relativeSourcePath() || !destination)
        return stopped();
    return copyFrom(owner->sourceSystemPath(), *relativeSourcePath(), *destination);
}

PVCopierResult PVCopyEngineNetworkCopier::copyFrom(const std::optional<Path>& /*sourceRoot*/,
                                                   const Path& relativeSource,
                                                   const Path& destination) {
    m_operationCompletedSize = 0;
    m_absoluteDestinationBasePath = destination;
    m_reached.reset();
    m_failedItems.clear();
    if (!m_proxy)
        return stopped();

    std::vector<std::string> excluded(relativeExcludedPaths().begin(),
                                      relativeExcludedPaths().end());
    std::unique_ptr<PVNCopyAction> action;
    if (usesArchiveForm()) {
        // A path from the system's root lies on the data volume of such a source.
        Path source = relativeSource;
        if (m_rosvSource && relativeSource.isAbsolute())
            source = Path(PVNSourceRoot::dataVolumePrefix) / relativeSource;
        auto archive = std::make_unique<PVNQarAction>(source, destination, std::nullopt,
                                                      std::move(excluded), Dictionary{});
        archive->setUsernameConversionBlock(m_proxy->usernameConversionBlock());
        archive->setGroupnameConversionBlock(m_proxy->groupnameConversionBlock());
        archive->setCallbackDelegate(this);
        action = std::move(archive);
    } else {
        auto older = std::make_unique<PVNLadoAction>(relativeSource, destination, std::nullopt,
                                                     std::move(excluded), Dictionary{});
        older->setLadoCallbacksDelegate(this);
        action = std::move(older);
    }
    action->setShouldContinueBlock([this] { return shouldContinue(); });
    m_lastSizeReport = Clock::now();
    auto sent = m_proxy->sendAction(*action);
    reportSize(true);
    m_reached = action->reached();
    for (std::string& failed : action->failedPaths())
        m_failedItems.insert(std::move(failed));
    if (!sent)
        return fail(sent.error());
    return {};
}

void PVCopyEngineNetworkCopier::qarFileFinished(PVNQarAction& /*action*/, const Path& filePath,
                                                const files::Status& status,
                                                std::uint64_t totalSize) {
    const Path file =
        filePath.empty() ? m_absoluteDestinationBasePath : m_absoluteDestinationBasePath / filePath;
    fileFinishedFromArchiver(file, totalSize, &status);
}

void PVCopyEngineNetworkCopier::ladoCopierCopyFileFinished(PVNLadoAction& /*action*/,
                                                           const std::string& filePath,
                                                           files::Type /*type*/,
                                                           std::int64_t totalSize, int /*result*/) {
    // Names come with "./" in front.
    const std::string relative = filePath.size() > 2 ? filePath.substr(2) : std::string();
    const Path file = relative.empty() ? m_absoluteDestinationBasePath
                                       : m_absoluteDestinationBasePath / Path(relative);
    fileFinishedFromArchiver(file,
                             static_cast<std::uint64_t>(std::max<std::int64_t>(totalSize, 0)));
}

void PVCopyEngineNetworkCopier::fileFinishedFromArchiver(const Path& file, std::uint64_t totalSize,
                                                         const files::Status* status) {
    m_operationCompletedSize += totalSize;
    reportSize(false);
    // Every item already has its owner in the archive form, so its status only counts it.
    if (status && usesArchiveForm())
        countFinishedFile(file, *status);
    else
        finishedFileAtPath(file);
}

void PVCopyEngineNetworkCopier::reportSize(bool isFinal) {
    // Each report waits for the progress queue, so small files are told in bunches, as a local
    // copy tells them.
    if (!isFinal && Clock::since(m_lastSizeReport) < sizeReportInterval)
        return;
    m_lastSizeReport = Clock::now();
    sizeCompletedUpdate(m_operationCompletedSize);
}

std::optional<bool> PVCopyEngineNetworkCopier::arrivedWhole(const Path& item) const {
    const std::string folder = item.withoutTrailingSlash().string();
    const std::string inside = folder.empty() ? std::string() : folder + "/";
    const auto failedInside = m_failedItems.lower_bound(inside);
    if (m_failedItems.contains(folder) ||
        (failedInside != m_failedItems.end() && failedInside->starts_with(inside)))
        return false;
    // The copy writes in the walk's order, and everything before the furthest item that it wrote
    // is on the disk too, or failed: a folder is whole once its second entry, after its contents,
    // is as far as that.
    return m_reached && PVNCopyPosition::of(folder, true) <= *m_reached;
}

void PVCopyEngineNetworkCopier::ladoCopierCopyFileUpdate(PVNLadoAction& /*action*/,
                                                         const std::string& /*filePath*/,
                                                         std::int64_t totalSizeCopied) {
    sizeCompletedUpdate(m_operationCompletedSize +
                        static_cast<std::uint64_t>(std::max<std::int64_t>(totalSizeCopied, 0)));
}

void PVCopyEngineNetworkCopier::updateCompletedFilePermissions(const Path& file,
                                                               const files::Status& status) {
    // The archive form gave every item its owner as it wrote it.
    if (!usesArchiveForm())
        PVCopyEngineFileCopier::updateCompletedFilePermissions(file, status);
}

void PVCopyEngineNetworkCopier::translateUIDAndGID(std::uint32_t& uid, std::uint32_t& gid) {
    const auto owner = engine();
    if (!owner || !owner->uidGidTranslator())
        return;
    const auto ids = owner->uidGidTranslator()->translatedUID(uid, gid);
    uid = ids.uid.value_or(uid);
    gid = ids.gid;
}

void PVCopyEngineNetworkCopier::translateOwnerOfItem(files::Owner& owner, unsigned mode) {
    files::Status status;
    status.type = files::Type::File;
    status.owner = owner;
    status.mode = mode;
    status.linkCount = 1;
    if (const auto translated = newOwnerFor(status))
        owner = *translated;
}

void PVCopyEngineNetworkCopier::ladoCopierEncounteredFatalError(PVNLadoAction& /*action*/,
                                                                const std::string& message) {
    PVMigrationReport::sharedReport().note("Fatal LADO Error");
    PVLogging::info("  (TLBE) : FatalError {}", message);
}

void PVCopyEngineNetworkCopier::ladoCopierEncounteredFatalFileError(PVNLadoAction& /*action*/,
                                                                    const std::string& /*path*/,
                                                                    int /*error*/) {
    PVMigrationReport::sharedReport().note("Fatal LADO Error");
}

int PVCopyEngineNetworkCopier::ladoCopierEncounteredFileError(PVNLadoAction& /*action*/,
                                                              const std::string& path,
                                                              int /*error*/) {
    PVMigrationReport::sharedReport().note("Non-Fatal LADO Error");
    PVLogging::error("LADO Encountered an error archiving path: {}", path);
    return 1;
}

} // namespace portavo
