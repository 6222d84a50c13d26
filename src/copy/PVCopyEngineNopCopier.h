#pragma once

#include "copy/PVCopyEngineFileCopier.h"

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

private:
    bool m_skipPreflight = false;
    bool m_sourceIsBacklore = false;
    bool m_overwriteDestination = false;
    bool m_supportResumption = false;
};

} // namespace portavo
