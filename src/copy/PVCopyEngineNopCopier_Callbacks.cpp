#include "copy/PVCopyEngineNopCopier.h"

#include "copy/PVCopyEngine.h"
#include "engine/report/PVMigrationReport.h"
#include "platform/files/Attributes.h"
#include "sources/PVSystem_Daemon.h"
#include "utils/PVLogging.h"
#include "utils/access/PVSystem_FileManagerProtocol.h"

namespace portavo {

using files::NodeCopy;

NodeCopy::Callbacks PVCopyEngineNopCopier::callbacksFor(const Operation& operation) {
    NodeCopy::Callbacks callbacks;
    callbacks.shouldCancel = [this] { return !shouldContinue(); };
    callbacks.onProgress = [this](std::uint64_t bytes) {
        if (bytes > 0)
            sizeCompletedUpdate(bytes);
    };
    callbacks.onCompleted = [this](const NodeCopy::CompletedItem& item) { itemCompleted(item); };
    callbacks.onFailure = [this, &operation](const NodeCopy::Failure& failure) {
        itemFailed(operation, failure);
    };

    const bool resumes = m_supportResumption && !operation.madeDestination;
    if (m_homeExclusions || resumes) {
        callbacks.shouldSkip = [this, &operation, resumes](const Path& item) {
            return shouldSkipFileAtPath(item) ||
                   (resumes && isAlreadyInDestinationFolder(operation, item));
        };
    }
    return callbacks;
}

void PVCopyEngineNopCopier::itemCompleted(const NodeCopy::CompletedItem& item) {
    if (const auto owner = newOwnerFor(item.status)) {
        if (!item.setOwner(*owner))
            logOwnerFailure(item.path, *owner);
        else if (!item.restoreSetIdBits())
            logSetIdFailure(item.path);
    }
    countFinishedFile(item.path, item.status);
}

void PVCopyEngineNopCopier::itemFailed(const Operation& operation,
                                       const NodeCopy::Failure& failure) {
    PVMigrationReport::sharedReport().note("Fatal Node Operation Error");
    PVLogging::error("(Node Error): Error {} while copying {} to {} ({})", failure.error.code(),
                     failure.source, failure.destination, failure.source.name());

    const std::optional<Path> relativePath = operation.relativeToMountPoint(failure.source);
    if (!relativePath || relativePath->empty())
        return;
    PVLogging::error("(Node Error): Adding '{}' to the force retry list.", relativePath);
    m_failedRelativePaths.with([&](std::set<Path>& paths) { paths.insert(*relativePath); });
}

std::optional<PVCopyEngineNopCopier::HomeExclusions> PVCopyEngineNopCopier::homeExclusions() const {
    const auto owner = engine();
    const auto system = owner && remoteUser() ? owner->sourceSystem() : nullptr;
    const auto fileSystem = system ? system->fileSystem() : nullptr;
    const auto contentRoot = fileSystem ? fileSystem->userContentRoot() : std::nullopt;
    if (!contentRoot)
        return std::nullopt;

    HomeExclusions exclusions{
        *contentRoot, fileSystem->userHomeRoot().value_or(*contentRoot).parent(), {}};
    for (const Path& path : excludedPaths())
        exclusions.paths.insert((Path("/") / path).clamped());
    return exclusions;
}

bool PVCopyEngineNopCopier::shouldSkipFileAtPath(const Path& item) const {
    if (!m_homeExclusions)
        return false;

    const auto& [contentRoot, parentOfHomeRoot, excluded] = *m_homeExclusions;
    if (!excluded.empty()) {
        const std::optional<Path> inSystem =
            item.relativeTo(item.isAtOrBelow(contentRoot) ? contentRoot : parentOfHomeRoot);
        if (excluded.contains(inSystem ? Path("/") / *inSystem : item))
            return true;
    }
    return item.name() == ".syncstate" ||
           (files::flags(item).value_or(0) & files::flag::dataless) != 0;
}

bool PVCopyEngineNopCopier::isAlreadyInDestinationFolder(const Operation& operation,
                                                         const Path& item) {
    if (item.hasTrailingSlash())
        return false;
    const std::optional<Path> relativePath = operation.relativeToMountPoint(item);
    const std::optional<Path> subPath = item.relativeTo(operation.source);
    if (!relativePath || !subPath) {
        PVLogging::error(
            "PVCopyEngineNopCopier: Copying (Unable to determine source relative path): {}", item);
        return false;
    }

    const Result<files::Status> copy = files::status(operation.destination / *subPath);
    if (!copy || !(copy->isFile() || copy->isLink()))
        return false;
    const Result<files::Status> original = files::status(item);
    if (!original)
        return false;
    if (original->size != copy->size) {
        PVLogging::info("PVCopyEngineNopCopier: Recopying (Partially Copied): {}", item);
        return false;
    }
    return trustsCopyOfSameSize(item, *relativePath);
}

bool PVCopyEngineNopCopier::trustsCopyOfSameSize(const Path& item, const Path& relativePath) {
    const bool failedBefore = m_failedRelativePaths.with(
        [&](std::set<Path>& paths) { return paths.erase(relativePath); });
    if (failedBefore)
        PVLogging::info("PVCopyEngineNopCopier: Recopying (Partially Copied from Failed List): {}",
                        item);
    else
        PVLogging::info("PVCopyEngineNopCopier: Skipping (Already Copied): {}", item);
    return !failedBefore;
}

} // namespace portavo
