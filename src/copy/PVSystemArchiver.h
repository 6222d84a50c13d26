#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

namespace portavo {

class PVPaths;

inline constexpr std::string_view PVSystemArchiverErrorDomain =
    "com.quinvo.dral.portavo.systemarchiver";
inline constexpr char PVSystemArchiverPreviousSystemPath[] = "Previous System/";
inline constexpr char PVSystemArchiverPreviousContentPath[] = "Previous Content/";
inline constexpr char PVSystemArchiverRecoveredItemsPath[] = "Recovered Items/";

enum class PVSystemArchiverError {
    /// The volume holds no valid system; the message is the validation's reason.
    NoValidSystem = 0,
    /// The volume's contents cannot be listed, or it is empty.
    NoContents = 1,
    MovingContentsFailed = 2,
    /// A link at the volume's top cannot be deleted.
    RootLinkNotDeleted = 3,
    NoPreviousSystem = 4,
    ReapingFailed = 5,
};

/// Preserves what a data volume held before a system is put on it: an earlier system's files are
/// moved, top-level item by top-level item, into "Previous System/", and a volume without a valid
/// system has its other contents moved into "Previous Content/". Later the preserved system can be
/// reaped of its system files, after its logs were archived beside it.
///
/// Everything runs on the caller's thread. Paths are of this computer; a volume is given by its
/// mount point.
class PVSystemArchiver {
public:
    PVSystemArchiver() = delete;

    enum class Outcome : std::int64_t {
        /// Nothing was preserved, or the work failed.
        Failed = 0,
        PreviousSystem = 1,
        /// Other contents were preserved, or there was nothing to preserve.
        PreviousContent = 2,
    };

    /// Where the firmlinks of the data volume lead, as paths of the system with or without a
    /// leading "/".
    using FirmlinkDestinations = std::vector<std::string>;

    /// An error comes back only for a rejected volume, when `error` is given; everything else
    /// shows in the outcome alone.
    static Outcome archiveDataVolume(const Path& mountPoint, PVPaths& pather,
                                     const FirmlinkDestinations& firmlinks,
                                     std::optional<Error>* error = nullptr);
    /// Previous System if the links at the volume's top were dealt with.
    static Outcome archivePreviousSystemFrom(const Path& root, PVPaths& pather,
                                             const FirmlinkDestinations& firmlinks,
                                             std::optional<Error>* error = nullptr);
    static Outcome archivePreviousContentsFrom(const Path& root,
                                               std::optional<Error>* error = nullptr);

    /// The listed items to move, in listing order.
    static std::vector<Path> validPathsForPreservation(const std::vector<Path>& items,
                                                       const Path& mountpoint,
                                                       const std::set<Path>& ignoreFiles,
                                                       const std::set<Path>& keepFiles);
    /// Stops at the first item that cannot be moved; what was moved stays moved. An earlier folder
    /// that holds something is kept under a free numbered name beside it.
    static Result<void> moveFilesAtPaths(const std::vector<Path>& items,
                                         const Path& preservationFolder);
    static void removeFlag(std::uint32_t flags, const Path& path);
    /// The top-level items of the system that hold its reaper paths and firmlinks, relative to
    /// its root: "/private/" for a folder, "/mach_kernel" for a file.
    static std::set<Path> pathsToArchiveInPreviousSystem(PVPaths& pather,
                                                         const FirmlinkDestinations& firmlinks);
    /// Deletes the links "var", "etc" and "tmp" at the volume's top.
    static Result<void> clearProblemSymlinksFromDataVolume(const Path& root);

    // PVSystemArchiver_Reaper.cpp

    /// Called with the number of reaper paths dealt with so far.
    using ReaperProgress = std::function<void(std::uint64_t handled)>;
    /// Deletes the pather's reaper paths from the volume's "Previous System/", after archiving
    /// its logs, and saves the list of what it reaped.
    static Result<void> reapPreviousSystemOnDataVolume(const Path& mountPoint, PVPaths& pather,
                                                       const ReaperProgress& progress = {});
    static void archiveLogsFromArchivedSystem(const Path& archivedSystem, const Path& target);
    static void saveReaperPaths(const Path& root, const std::set<Path>& paths);
};

} // namespace portavo
