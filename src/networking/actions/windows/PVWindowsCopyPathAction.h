#pragma once

#include "networking/actions/PVNCopyAction.h"
#include "networking/actions/windows/PVNWindowsCopyDelegate.h"

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

class PVWindowsCopyPathAction;

inline constexpr std::string_view PVWindowsCopyPathActionErrorDomain =
    "PVWindowsCopyPathActionErrorDomain";

/// FilesRefused lists the items that were not written by their paths relative to the
/// destination; CopyFailed is also what PVNCopyAction fails with.
using PVWindowsCopyPathActionError = PVNWindowsCopyError;

/// Hears a copy of a path of the PC as it writes.
using PVNWindowsCopyPathActionDelegate = PVNWindowsCopyDelegate<PVWindowsCopyPathAction>;

/// Copies a file or folder of the PC onto the item `destinationPath` of this computer. The agent
/// names the items relative to the copied path, and nothing that leaves the destination is
/// written (see PVNEntryWriter); only files and folders are made, owned by root, without set-id
/// bits or extended attributes. A send again resumes after the last item written.
class PVWindowsCopyPathAction final : public PVNCopyAction {
public:
    /// `sourcePath` is the PC's path as the request names it; the agent is sent the expanded
    /// path, once it is set.
    PVWindowsCopyPathAction(std::string sourcePath, Path destinationPath);

    PVNActionID actionID() const override { return PVNActionID::WindowsCopyPath; }
    std::string description() const override;

    const std::string& sourcePath() const { return m_sourcePath; }
    /// The full form of the path that the agent answered for it (PVWindowsPathFullPathKey).
    const std::optional<std::string>& expandedPath() const { return m_expandedPath; }
    void setExpandedPath(std::optional<std::string> path) { m_expandedPath = std::move(path); }
    /// Held for the send only; it must outlive it.
    void setDelegate(PVNWindowsCopyPathActionDelegate* delegate);

protected:
    Value request() const override;
    Result<void> exchange(PVNStream& stream) override;
    std::string_view errorDomain() const override { return PVWindowsCopyPathActionErrorDomain; }
    std::optional<files::Owner> translatedOwner(files::Owner owner, unsigned mode) override;
    std::optional<Error> acceptEntry(PVNCopyEntry& entry) override;
    void fileFinished(const std::string& path, const files::Status& status,
                      std::uint64_t size) override;
    void fileProgress(const std::string& path, std::uint64_t bytes) override;
    /// The agent sends every file's data on the copy's stream (docs/pc-agent.md).
    bool fetchesRanges() const override { return false; }

private:
    const std::string m_sourcePath;
    std::optional<std::string> m_expandedPath;
    PVNWindowsCopyPathActionDelegate* m_delegate = nullptr;
};

} // namespace portavo
