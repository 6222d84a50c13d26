#pragma once

#include "copy/PVCopyEngineFileCopier.h"
#include "platform/files/NodeCopy.h"

namespace portavo {

inline constexpr std::string_view PVCopyEngineNodeCopierErrorDomain =
    "PVCopyEngineNodeCopierErrorDomain";

enum class PVCopyEngineNodeCopierError {
    NotRoot = 200,
    PathsNotSpecified = 201,
    NoDestinationParent = 202,
    OperationFailed = 203,
    SourceMissing = 204,
    StagingFolderInTheWay = 205,
    DestinationNotCreated = 206,
    FileInTheWay = 207,
    NoMountPoint = 208,
    ShoveFailed = 209,
};

enum class PVNodeOperationKind : std::uint32_t {
    Copy = 0,
    Move = 1,
    Backup = 3,
    Restore = 4,
    Migrate = 5,
};

/// The copier on the platform's node operation, for every source that the local file system
/// reaches. A file goes straight to its place. A folder is copied into a private staging folder
/// inside its destination and then shoved, which merges it with what is already there.
class PVCopyEngineNopCopier : public PVCopyEngineFileCopier {
public:
    using PVCopyEngineFileCopier::PVCopyEngineFileCopier;

    bool skipPreflight() const { return m_skipPreflight; }
    void setSkipPreflight(bool skip) { m_skipPreflight = skip; }
    /// The source is a backup, so a copy is a restore.
    bool sourceIsBacklore() const { return m_sourceIsBacklore; }
    void setSourceIsBacklore(bool isBacklore) { m_sourceIsBacklore = isBacklore; }
    bool overwriteDestination() const { return m_overwriteDestination; }
    void setOverwriteDestination(bool overwrite) { m_overwriteDestination = overwrite; }
    /// Skips the files that the destination already has at the same size.
    bool supportResumption() const { return m_supportResumption; }
    void setSupportResumption(bool support) { m_supportResumption = support; }

    PVCopierResult processReturningError() override;
    std::string_view className() const override { return "PVCopyEngineNopCopier"; }

    Result<void> doOperation(PVNodeOperationKind kind, const std::optional<Path>& source,
                             const std::optional<Path>& destination);
    void removeDestinationSandbox();
    /// Whether an item of a user's home is to be left out. The copy's threads call it all at once,
    /// during doOperation().
    bool shouldSkipFileAtPath(const Path& item) const;

private:
    /// The item under way.
    struct Operation {
        PVNodeOperationKind kind;
        Path source;
        Path destination;
        Path mountPoint;
        /// The destination folder was made for this operation, so nothing is in it yet.
        bool madeDestination = false;

        bool isMove() const { return kind == PVNodeOperationKind::Move; }
        std::optional<Path> relativeToMountPoint(const Path& item) const;
    };

    /// What shouldSkipFileAtPath() needs, worked out once for each operation.
    struct HomeExclusions {
        Path userContentRoot;
        Path parentOfUserHomeRoot;
        std::set<Path> paths;
    };

    Result<void> transferFile(const Operation& operation);
    Result<void> transferFolder(Operation operation);
    Result<void> prepareDestinationFolder(Operation& operation);
    Result<void> shoveDestinationSandbox(const Operation& operation);
    void leaveDestinationSandbox(const Operation& operation);

    Result<int> runNodeOperation(const Operation& operation, const Path& target);
    std::string optionNames() const;

    // The node operation's callbacks
    files::NodeCopy::Callbacks callbacksFor(const Operation& operation);
    void itemCompleted(const files::NodeCopy::CompletedItem& item);
    void itemFailed(const Operation& operation, const files::NodeCopy::Failure& failure);
    std::optional<HomeExclusions> homeExclusions() const;
    bool isAlreadyInDestinationFolder(const Operation& operation, const Path& item);
    bool trustsCopyOfSameSize(const Path& item, const Path& relativePath);

    bool m_skipPreflight = false;
    bool m_sourceIsBacklore = false;
    bool m_overwriteDestination = false;
    bool m_supportResumption = false;

    /// The staging folder of the folder under way.
    std::optional<Path> m_destinationSandbox;
    std::optional<HomeExclusions> m_homeExclusions;
    /// Relative to their mount point: the items to copy again even if their sizes match.
    Guarded<std::set<Path>> m_failedRelativePaths;
};

} // namespace portavo
