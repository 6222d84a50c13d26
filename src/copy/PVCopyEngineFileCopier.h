#pragma once

#include "copy/PVCopyEngineCopier.h"

#include <string_view>

namespace portavo {

class PVDralUser_Daemon;

inline constexpr std::string_view PVCopyEngineFileCopierErrorDomain =
    "PVCopyEngineFileCopierErrorDomain";

enum class PVCopyEngineFileCopierError {
    AlreadyCopied = 100,
    SourceMissing = 101,
    SystemMissing = 102,
};

/// The base of the copiers that copy a source system's files. It checks the source, makes the
/// destination's parents, enters and leaves a user's home, and gives each finished file its
/// translated owner. Threading is as for PVCopyEngineCopier.
class PVCopyEngineFileCopier : public PVCopyEngineCopier {
public:
    using PVCopyEngineCopier::PVCopyEngineCopier;

    bool copyAsMove() const { return m_copyAsMove; }
    void setCopyAsMove(bool move) { m_copyAsMove = move; }
    bool ignoreBundleVersion() const { return m_ignoreBundleVersion; }
    void setIgnoreBundleVersion(bool ignore) { m_ignoreBundleVersion = ignore; }

    /// The source's user whose home this copier copies. Held weakly.
    std::shared_ptr<PVDralUser_Daemon> remoteUser() const { return m_remoteUser.lock(); }
    void setRemoteUser(const std::shared_ptr<PVDralUser_Daemon>& user) { m_remoteUser = user; }

    /// What to leave out, relative to the copier's source. A folder ends in "/".
    const std::set<std::string>& relativeExcludedPaths() const { return m_relativeExcludedPaths; }
    void setRelativeExcludedPaths(std::set<std::string> paths) {
        m_relativeExcludedPaths = std::move(paths);
    }
    /// The same, below relativeSourcePath().
    std::set<Path> excludedPaths() const;

    PVCopierResult preProcessReturningError() override;
    PVCopierResult postProcessReturningError() override;
    /// Leaves the user's home here if post-processing did not, so that no later copy or tool
    /// takes the user's ids for its own.
    void finallyWithErrorOccured(bool errorOccurred) override;
    void finishedFileAtPath(const Path& file) override;

    /// Translates the owner and group of a file that was written with the source's, given the
    /// file's status as it was written.
    virtual void updateCompletedFilePermissions(const Path& file, const files::Status& status);

protected:
    /// The owner that a written file is to be given; none if it is to be left alone. A file with
    /// several links has an answer only once in a run.
    std::optional<files::Owner> newOwnerFor(const files::Status& status);
    static void logOwnerFailure(const Path& file, files::Owner owner);
    static void logSetIdFailure(const Path& file);

private:
    Result<void> checkSourceExists(const PVCopyEngine& engine) const;
    void enterUserHome(const PVCopyEngine& engine, files::Owner user);
    void leaveUserHome();

    bool m_copyAsMove = false;
    bool m_ignoreBundleVersion = false;
    std::weak_ptr<PVDralUser_Daemon> m_remoteUser;
    /// Read from the user's record once for each run.
    std::optional<files::Owner> m_remoteUserIDs;
    /// The user's ids are in the environment, and the search index knows of the home.
    bool m_isInUserHome = false;
    std::set<std::string> m_relativeExcludedPaths;
    std::set<files::Identity> m_translatedLinkedFiles;
};

} // namespace portavo
