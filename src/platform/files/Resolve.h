#pragma once

#include "platform/base/Result.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/files/Metadata.h"

#include <string>
#include <vector>

/// From paths to descriptors, for the parts of the platform layer that make system calls.
/// Paths may be of any length.
namespace portavo::files {

enum class Intent {
    /// Links on the way are followed, inside the anchor.
    Read,
    /// A link on the way is followed only if root owns it (else ELOOP), and a read-only anchor
    /// gives EROFS.
    Write,
};

/// An item's place: its folder, open with O_PATH, and its name there. The name is never "..", and
/// is "." only where the path names a folder by other means, as at the top of an anchor.
struct Place {
    FileDescriptor folder;
    std::string name;

    Node node() const { return {folder.get(), name}; }
};

/// The item need not exist, and is not followed if it is a link.
Result<Place> locate(const Path& path, Intent intent);

/// Open for reading. The last component counts as on the way.
Result<FileDescriptor> openFolder(const Path& path, Intent intent);

/// The item itself, open with O_PATH, after following a link inside the anchor.
Result<FileDescriptor> openFollowingLink(const Path& path);

// Relative to an open folder. None of them follows a link.
/// For reading, without blocking and without touching the access time.
Result<FileDescriptor> openAt(int folder, const std::string& name, int flags = 0);
Result<FileDescriptor> openFolderAt(int folder, const std::string& name);
/// An empty name means the descriptor itself.
Result<Status> statusAt(int folder, const std::string& name);
Result<std::string> readLinkAt(int folder, const std::string& name);
/// A path by which calls that take no descriptor (the l*xattr family) reach the item. An empty name
/// gives the link that stands for the descriptor itself.
std::string procPath(int folder, const std::string& name);

struct FolderEntry {
    std::string name;
    /// Unknown on file systems that do not tell.
    Type type;
    std::uint64_t inode;
};
/// In the file system's order, without "." and "..". The folder must be open for reading.
Result<std::vector<FolderEntry>> entriesOf(int folder);

/// The error of the system call that has just failed.
std::unexpected<Error> lastError(std::string_view action, const Path& path);
/// As lastError(), if the system call's answer is negative.
Result<void> check(long answer, std::string_view action, const Path& path);

} // namespace portavo::files
