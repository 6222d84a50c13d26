#pragma once

#include "platform/files/Path.h"

namespace portavo {

/// Packs a file or folder into one gzip-compressed cpio archive, with its extended attributes and
/// access-control lists, and unpacks such an archive into a folder. A failure is the false answer
/// alone; nothing is logged, since the archives hold what callers would not have in the log.
class PVArchiver {
public:
    /// For archive(), the item and the archive file; for unarchive(), the archive and the folder.
    PVArchiver(Path sourcePath, Path destinationPath)
        : m_sourcePath(std::move(sourcePath)), m_destinationPath(std::move(destinationPath)) {}

    const Path& sourcePath() const { return m_sourcePath; }
    void setSourcePath(Path path) { m_sourcePath = std::move(path); }
    const Path& destinationPath() const { return m_destinationPath; }
    void setDestinationPath(Path path) { m_destinationPath = std::move(path); }

    /// Makes the archive anew, readable by root alone (0400); a caller that wants it readable by
    /// others changes its mode afterwards. A copy that fails midway leaves a partial archive.
    bool archive() const;
    /// A member that would leave the folder fails the unpacking.
    bool unarchive() const;

private:
    Path m_sourcePath;
    Path m_destinationPath;
};

} // namespace portavo
