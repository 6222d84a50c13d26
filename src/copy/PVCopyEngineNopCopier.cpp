#include "copy/PVCopyEngineNopCopier.h"

#include "copy/PVCopyEngineUtilities.h"
#include "engine/report/PVUsageTracing.h"
#include "platform/base/ScopeGuard.h"
#include "platform/base/Uuid.h"
#include "platform/base/values/Value.h"
#include "platform/files/Anchor.h"
#include "platform/files/Attributes.h"
#include "platform/files/Shove.h"
#include "platform/system/processes/Process.h"
#include "utils/PVLogging.h"

#include <cerrno>

namespace portavo {
namespace {

using Code = PVCopyEngineNodeCopierError;
using Kind = PVNodeOperationKind;
using files::NodeCopy;
using files::Shove;

/// The status of a move that claims success but names no moved item.
constexpr int moveWithoutResult = -8083;
/// 0x29, of which only replaceFolderMetadata means something here: the copied folders bring their
/// translated owners to the folders that they merge into.
constexpr unsigned shoveOptions = 0x21 | Shove::replaceFolderMetadata;
constexpr std::uint32_t immutableFlags = files::flag::userImmutable | files::flag::systemImmutable;

std::unexpected<Error> failWith(Code code, std::string message,
                                const std::optional<Error>& cause = {}) {
    const Error error(PVCopyEngineNodeCopierErrorDomain, code, std::move(message));
    return fail(cause ? error.causedBy(*cause) : error);
}

Result<void> resultOf(int status, const Path& source, const Path& target) {
    if (status == NodeCopy::success)
        return {};
    PVLogging::error("PVCopyEngineNopCopier: Error {} while copying {} -> {} ({})", status, source,
                     target.parent(), target.name());
    const std::string text = fmt::format("Node Operation failed with {}.", status);
    return fail(Error(PVCopyEngineNodeCopierErrorDomain, Code::OperationFailed, text)
                    .with(PVUsageTracerErrorString, text));
}

std::string_view nameOf(Kind kind) {
    return kind == Kind::Move ? "Move" : kind == Kind::Restore ? "Restore" : "Copy";
}

int retryLockedMove(const NodeCopy::Request& move) {
    const Result<std::uint32_t> flags = files::flags(move.source);
    if (!flags || (*flags & immutableFlags) == 0)
        return NodeCopy::accessDenied;

    PVLogging::info("   (I) Move of locked {} failed: clearing flags and trying again",
                    move.source);
    std::ignore = files::setFlags(move.source, *flags & ~immutableFlags);
    const int status = NodeCopy::run(move).status;
    if (status == NodeCopy::success) {
        PVLogging::info("   (I) Move of {} successful: restoring flags at {}", move.source,
                        move.destination);
    }
    std::ignore =
        files::setFlags(status == NodeCopy::success ? move.destination : move.source, *flags);
    return status;
}

void logShove(Shove::Level level, const std::string& message) {
    PVLogging::log(level == Shove::Level::Note ? LogLevel::Information : LogLevel::Error,
                   "PVCopyEngineNopCopier: (Shove Log): {}", message);
}

} // namespace

std::optional<Path> PVCopyEngineNopCopier::Operation::relativeToMountPoint(const Path& item) const {
    return item.withoutTrailingSlash().relativeTo(mountPoint);
}

PVCopierResult PVCopyEngineNopCopier::processReturningError() {
    TRY(PVCopyEngineFileCopier::processReturningError());
    const Kind kind = copyAsMove() ? Kind::Move : m_sourceIsBacklore ? Kind::Restore : Kind::Copy;
    TRY(doOperation(kind, sourcePath(), destinationPathConsideringSandbox()));
    return {};
}

Result<void> PVCopyEngineNopCopier::doOperation(Kind kind, const std::optional<Path>& source,
                                                const std::optional<Path>& destination) {
    if ((kind == Kind::Backup || kind == Kind::Migrate) && realUserId() != 0) {
        PVLogging::error(
            "PVCopyEngineNopCopier: Root privilege when performing a backup or migrate operation.");
        return failWith(Code::NotRoot, "Client is not root.");
    }
    if (!source || !destination) {
        PVLogging::error(
            "PVCopyEngineNopCopier: Please File a Bug: source or Destination not specified {} -> {}",
            source, destination);
        return failWith(Code::PathsNotSpecified, "Source and/or destination paths not specified.");
    }
    const Result<Path> mountPoint = files::anchorOf(*source);
    if (!mountPoint) {
        PVLogging::error("PVCopyEngineNopCopier: Please File a Bug: Failed to gather path "
                         "relative to mountpoint for source {}.",
                         source);
        return failWith(Code::NoMountPoint,
                        "Failed to get the source path relative to its mountpoint.");
    }
    const Result<files::Status> status = files::status(*source);
    if (!status) {
        PVLogging::error("PVCopyEngineNopCopier: Please File a Bug: Source does not exist {} -> {}",
                         source, destination);
        return failWith(Code::SourceMissing, "The source path does not exist.", status.error());
    }

    removeDestinationSandbox();
    const Operation operation{kind, *source, *destination, *mountPoint};
    return status->isFolder() ? transferFolder(operation) : transferFile(operation);
}

Result<void> PVCopyEngineNopCopier::transferFile(const Operation& operation) {
    const Path& source = operation.source;
    // A move that was skipped would leave its source behind.
    if (!operation.isMove() && (!m_overwriteDestination || m_supportResumption)) {
        const Result<files::Status> original = files::status(source);
        if (!original) {
            PVLogging::error(
                "PVCopyEngineNopCopier: Source is a file and stat'ing it failed. ({}). {}", source,
                original.error().message());
            return failWith(Code::SourceMissing, "Source is a file and stat'ing it failed.",
                            original.error());
        }
        // A folder's size says nothing about a file's contents.
        const Result<files::Status> copy = files::status(operation.destination);
        if (copy && (copy->isFile() || copy->isLink()) && copy->size == original->size &&
            trustsCopyOfSameSize(source, operation.relativeToMountPoint(source).value_or(source)))
            return {};
    }
    const int status = TRY(runNodeOperation(operation, operation.destination));
    return resultOf(status, source, operation.destination);
}

Result<void> PVCopyEngineNopCopier::transferFolder(Operation operation) {
    // Callers count on a move without overwrite failing where something is in the way, rather
    // than merging into it or deleting it.
    if (operation.isMove() && !m_overwriteDestination && files::isPresent(operation.destination))
        return resultOf(EEXIST, operation.source, operation.destination);

    const Path staging = operation.destination / ("PVNopCopierSandbox-" + uuid::generate());
    if (files::isPresent(staging)) {
        if (const Result<void> removed = files::remove(staging); !removed) {
            PVLogging::error("PVCopyEngineNopCopier: The destination sandbox already exists and "
                             "we were unable to delete it ({}). {}",
                             staging, removed.error());
            return failWith(Code::StagingFolderInTheWay,
                            "The destination sandbox already exists and we were unable to delete "
                            "it before starting.",
                            removed.error());
        }
    }
    TRY(prepareDestinationFolder(operation));

    m_destinationSandbox = staging;
    const ScopeGuard cleanUp([&] { leaveDestinationSandbox(operation); });
    m_homeExclusions = homeExclusions();
    const int status = TRY(runNodeOperation(operation, staging));

    // What a failed or cancelled copy did finish is put in place too, for a later run to build on.
    const Result<void> shoved =
        files::isPresent(staging) ? shoveDestinationSandbox(operation) : Result<void>();
    TRY(resultOf(status, operation.source, staging));
    return shoved;
}

Result<void> PVCopyEngineNopCopier::prepareDestinationFolder(Operation& operation) {
    const Path& destination = operation.destination;
    Result<files::Status> attributes = files::status(operation.source);
    if (!attributes) {
        PVLogging::error(
            "PVCopyEngineNopCopier: Failed to get attributes of the source path. ({}). {}",
            operation.source, attributes.error());
    } else if (const std::optional<files::Owner> owner = newOwnerFor(*attributes)) {
        // The folder has this owner until the staged one is shoved onto it, and for good if the
        // copy ends before that: the source's id can be another person's here.
        attributes->owner = *owner;
    }

    const Result<files::Status> existing = files::status(destination);
    if (existing && existing->isFolder()) {
        const Result<void> applied =
            attributes ? PVCopyEngineUtilities::applyAttributes(destination, *attributes)
                       : Result<void>();
        if (!applied) {
            PVLogging::error("PVCopyEngineNopCopier: Failed to set source attributes onto the "
                             "final destination ({}). {}",
                             destination, applied.error());
        }
        return {};
    }

    if (const Result<void> removed = existing ? files::remove(destination) : Result<void>();
        !removed) {
        PVLogging::error("PVCopyEngineNopCopier: The destination is a file in folder copying "
                         "mode, we tried deleting it but failed. ({}). {}",
                         destination, removed.error());
        return failWith(
            Code::FileInTheWay,
            "The destination is a file in folder copying mode, we tried deleting it but failed.",
            removed.error());
    }

    const Result<void> created =
        attributes ? PVCopyEngineUtilities::createFolderLike(destination, *attributes)
                   : files::createFolders(destination);
    if (!created) {
        PVLogging::error("PVCopyEngineNopCopier: Failed to create the final destination ({}). {}",
                         destination, created.error());
        return failWith(
            Code::DestinationNotCreated,
            "The destination already exists and we weren't able to delete it before starting.",
            created.error());
    }
    operation.madeDestination = true;
    return {};
}

Result<int> PVCopyEngineNopCopier::runNodeOperation(const Operation& operation,
                                                    const Path& target) {
    if (!target.isAbsolute() || target.isRoot()) {
        PVLogging::error("PVCopyEngineNopCopier: Please File a Bug: couldn't construct URL for {}",
                         target);
        return failWith(Code::NoDestinationParent,
                        "Unable to construct path for destination path.");
    }
    PVLogging::info(R"((NodeOp) {} "{}" -> "{}" Final name: "{}" (Flags used: {}))",
                    nameOf(operation.kind), operation.source, target.parent(), target.name(),
                    optionNames());

    const NodeCopy::Request request{
        .kind = operation.isMove() ? NodeCopy::Kind::Move : NodeCopy::Kind::Copy,
        .source = operation.source,
        .destination = target,
        .overwrite = m_overwriteDestination,
        .callbacks = callbacksFor(operation),
    };
    const NodeCopy::Outcome outcome = NodeCopy::run(request);
    if (operation.isMove() && outcome.status == NodeCopy::success && !outcome.item)
        return moveWithoutResult;
    if (operation.isMove() && outcome.status == NodeCopy::accessDenied)
        return retryLockedMove(request);
    return outcome.status;
}

// For the log. Of these the node operation has to be told only whether to overwrite.
std::string PVCopyEngineNopCopier::optionNames() const {
    std::string names = "kNodeOperationDefaultOptions,kNodeOperationSkipSourcePermissionErrors,"
                        "k_NodeOperationUseNeverPreserveBypassPrefix,";
    if (effectiveUserId() == 0)
        names += "kNodeOperationCopyExactPermissions,k_NodeOperationPreserveChFlags,";
    if (m_skipPreflight)
        names += "kNodeOperationSkipPreflight,";
    if (m_overwriteDestination)
        names += "kNodeOperationOverwrite,";
    return names + "k_NodeOperationSuppressConversionCopy,k_NodeOperationDoNotMoveAcrossVolumes";
}

Result<void> PVCopyEngineNopCopier::shoveDestinationSandbox(const Operation& operation) {
    std::optional<Error> lastFailure;
    const int status = Shove::run({
        .source = *m_destinationSandbox,
        .destination = operation.destination,
        .options = shoveOptions,
        .onLog = logShove,
        .onFailure =
            [&](const Error& error) {
                lastFailure = error;
                logShove(Shove::Level::Problem, error.description());
            },
    });
    if (status == 0)
        return {};

    const std::string text =
        fmt::format("PVCopyEngineNopCopier: Shove exited non-zero. Exit Status:{}", status);
    logShove(Shove::Level::Problem, text);
    return failWith(Code::ShoveFailed, text, lastFailure);
}

void PVCopyEngineNopCopier::leaveDestinationSandbox(const Operation& operation) {
    if (!operation.isMove()) {
        removeDestinationSandbox();
        return;
    }

    // After a move the staging folder holds the only copy of whatever is not yet in place.
    const Path staging = *std::exchange(m_destinationSandbox, std::nullopt);
    if (files::isPresent(staging)) {
        if (const Result<void> putBack = files::rename(staging, operation.source); !putBack) {
            PVLogging::error("PVCopyEngineNopCopier: Failed to put back what is left of {}. It is "
                             "kept at {}. {}",
                             operation.source, staging, putBack.error());
        }
    }
    // An empty folder left by a failed move would stand in the way of the next attempt.
    if (operation.madeDestination && files::isPresent(operation.source))
        std::ignore = files::removeEmptyFolder(operation.destination);
}

void PVCopyEngineNopCopier::removeDestinationSandbox() {
    const std::optional<Path> staging = std::exchange(m_destinationSandbox, std::nullopt);
    if (!staging)
        return;
    if (const Result<void> removed = files::removeIfPresent(*staging); !removed) {
        PVLogging::error("PVCopyEngineNopCopier: Failed to delete destination sandbox. {}",
                         removed.error());
    }
}

} // namespace portavo
