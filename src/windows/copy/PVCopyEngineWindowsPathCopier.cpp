#include "windows/copy/PVCopyEngineWindowsPathCopier.h"

#include "copy/PVCopyEngine.h"
#include "copy/network/PVNetworkSourceProxy.h"
#include "networking/actions/windows/PVNWindowsPathInfoAction.h"
#include "sources/PVSystem_Daemon.h"
#include "sources/network/PVSystem_FileManager_Windows.h"
#include "utils/PVLogging.h"

namespace portavo {

namespace {

std::string_view nameOf(PVCopyEngineWindowsPathCopierError code) {
    using enum PVCopyEngineWindowsPathCopierError;
    switch (code) {
    case SourcePathMissing:
        return "PVCopyEngineWindowsPathCopierSourcePathMissing";
    case PrerequisiteConditionFailed:
        return "PVCopyEngineWindowsPathCopierPrerequisiteConditionFailed";
    case InvalidState:
        return "PVCopyEngineWindowsPathCopierInvalidState";
    case NotBackwardCompatible:
        return "PVCopyEngineWindowsPathCopierNotBackwardCompatible";
    }
    return "";
}

} // namespace

std::string PVCopyEngineWindowsPathCopier::description() const {
    if (!engine()) {
        return fmt::format("Copy: {} -> {} ({}) - No Engine Yet", windowsSourcePath,
                           relativeDestinationPath().value_or(Path()), sizeDescription());
    }
    return fmt::format("Copy: {} -> {} ({} - {})", windowsSourcePath,
                       destinationPathConsideringSandbox().value_or(Path()), sizeDescription(),
                       sandboxDescription());
}

PVCopierResult
PVCopyEngineWindowsPathCopier::failWith(PVCopyEngineWindowsPathCopierError code) const {
    PVLogging::error("preProcessReturningError: did fail due to {} with windows source path [{}]",
                     nameOf(code), windowsSourcePath);
    return PVCopierResult(std::unexpect, Error(PVCopyEngineWindowsPathCopierErrorDomain, code,
                                               "Source path does not exist."));
}

PVCopierResult PVCopyEngineWindowsPathCopier::preProcessReturningError() {
    using enum PVCopyEngineWindowsPathCopierError;
    if (!PVCopyEngineCopier::preProcessReturningError())
        return failWith(PrerequisiteConditionFailed);

    m_quantityDataReceived = 0;
    const auto owner = engine();
    const auto source = owner ? owner->sourceSystem() : nullptr;
    const auto fileAccess =
        source ? std::dynamic_pointer_cast<PVSystem_FileManager_Windows>(source->fileSystem())
               : nullptr;
    if (!fileAccess)
        return failWith(InvalidState);

    const auto properties = fileAccess->propertiesForWindowsPaths({windowsSourcePath});
    if (!properties)
        return failWith(NotBackwardCompatible);
    const auto found = properties->find(windowsSourcePath);
    if (found == properties->end())
        return failWith(SourcePathMissing);
    const auto fullPath = found->second[PVWindowsPathFullPathKey].asString();
    expandedPath = fullPath.value_or(windowsSourcePath);
    return {};
}

PVCopierResult PVCopyEngineWindowsPathCopier::processReturningError() {
    TRY(PVCopyEngineCopier::processReturningError());
    const auto owner = engine();
    const auto source = owner ? owner->sourceSystem() : nullptr;
    const auto proxy = source ? source->remoteProxy() : nullptr;
    const auto destination = destinationPathConsideringSandbox();
    if (!proxy || !destination) {
        return PVCopierResult(std::unexpect, Error(PVCopyEngineWindowsPathCopierErrorDomain,
                                                   PVCopyEngineWindowsPathCopierError::InvalidState,
                                                   "Source path does not exist."));
    }

    PVWindowsCopyPathAction action(windowsSourcePath, *destination);
    action.setExpandedPath(expandedPath);
    action.setDelegate(this);
    m_quantityDataReceived = 0;
    PVLogging::info("({}) Copying {} to {}", className(), windowsSourcePath, *destination);
    const Result<void> sent = proxy->sendAction(action);
    action.setDelegate(nullptr);
    if (!sent)
        return PVCopierResult(std::unexpect, sent.error());
    return {};
}

void PVCopyEngineWindowsPathCopier::copyActionUpdatedFile(PVWindowsCopyPathAction&,
                                                          const PVNWindowsFile&,
                                                          std::uint64_t partialLength) {
    sizeCompletedUpdate(m_quantityDataReceived + partialLength);
}

void PVCopyEngineWindowsPathCopier::copyActionFinishedFile(PVWindowsCopyPathAction&,
                                                           const PVNWindowsFile& file,
                                                           std::uint64_t length) {
    m_quantityDataReceived += length;
    sizeCompletedUpdate(m_quantityDataReceived);
    finishedFileAtPath(file.localPath);
}

} // namespace portavo
