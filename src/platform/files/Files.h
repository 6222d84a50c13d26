#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"
#include "platform/files/Path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The one door to this computer's files (see Anchor). Everything here is thread-safe and fails
/// with errors of the POSIX domain.
///
/// Reading follows links inside their anchor. Whatever changes something follows a link on the way
/// only if root owns it, and never follows the last component.
namespace portavo::files {

enum class Type : std::uint8_t { Unknown, File, Folder, Link, Pipe, Socket, Device };

struct Owner {
    std::uint32_t user = 0;
    std::uint32_t group = 0;
    bool operator==(const Owner&) const = default;
};

struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    Date date() const { return {static_cast<double>(seconds) + nanoseconds / 1e9}; }
    auto operator<=>(const Timestamp&) const = default;
};

/// What tells one file from every other.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const Identity&) const = default;
};

struct Status {
    Type type = Type::Unknown;
    /// Permissions with the set-id and sticky bits.
    unsigned mode = 0;
    Owner owner;
    std::uint64_t size = 0;
    std::uint64_t allocatedSize = 0;
    std::uint32_t linkCount = 0;
    Identity identity;
    Timestamp accessed;
    Timestamp modified;
    Timestamp changed;
    bool isMountRoot = false;

    bool isFile() const { return type == Type::File; }
    bool isFolder() const { return type == Type::Folder; }
    bool isLink() const { return type == Type::Link; }
};

// Looking

/// Of the item itself, also if it is a link.
Result<Status> status(const Path& path);
Result<Status> statusFollowingLink(const Path& path);
/// Follows a link, so a dangling one does not exist.
bool exists(const Path& path);
/// Whether anything has that name, even a dangling link.
bool isPresent(const Path& path);
/// Follows a link.
bool isFolder(const Path& path);
bool isLink(const Path& path);

/// Sorted bytewise.
Result<std::vector<std::string>> list(const Path& folder);
/// The link's text, as it stands.
Result<std::string> readLink(const Path& link);
/// The path of an existing item with every link resolved. A folder gets its trailing "/".
Result<Path> resolveLinks(const Path& path);

/// Only a regular file is read, so a pipe cannot block the caller. A larger one gives EFBIG.
Result<std::string> read(const Path& file, std::size_t sizeLimit = std::size_t{256} << 20);

// Changing

/// Replaces the file durably: written beside, synced, renamed. After a failure or a crash the old
/// file is whole. The temporary name is one for which TemporarySibling::isTemporaryName() holds.
Result<void> write(const Path& file, std::string_view contents, unsigned mode = 0644,
                   std::optional<Owner> owner = {});

/// The mode is taken as given, whatever the umask. Fails with EEXIST.
Result<void> createFolder(const Path& folder, unsigned mode = 0755,
                          std::optional<Owner> owner = {});
/// Makes whatever is missing of the path; folders that exist stay as they are.
Result<void> createFolders(const Path& folder, unsigned mode = 0755,
                           std::optional<Owner> owner = {});
Result<void> createLink(const Path& link, std::string_view destination);
Result<void> createHardLink(const Path& link, const Path& existing);

enum class IfExists { Fail, Replace };
/// One atomic step, so it fails with EXDEV between file systems.
Result<void> rename(const Path& from, const Path& to, IfExists ifExists = IfExists::Fail);

/// Copies a file, a link or a whole tree with all its metadata. `to` must not exist, and does not
/// after a failure.
Result<void> copy(const Path& from, const Path& to);
/// Renames, or between file systems copies, syncs and then removes. `to` must not exist.
Result<void> move(const Path& from, const Path& to);

/// Removes an item with everything below it, at any depth, but never enters another mount or
/// removes the top of an anchor. It goes on after a failure and answers the first.
Result<void> remove(const Path& path);
/// As remove(), but a missing item is no failure.
Result<void> removeIfPresent(const Path& path);
Result<void> removeEmptyFolder(const Path& folder);

/// As with chown, the kernel drops set-id bits and capabilities.
Result<void> setOwner(const Path& path, Owner owner);
/// A link has no mode and is left as it is.
Result<void> setMode(const Path& path, unsigned mode);
Result<void> setTimes(const Path& path, Timestamp accessed, Timestamp modified);

// The file system that holds a path

struct Space {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    /// The file system is, or the anchor.
    bool isReadOnly = false;
};
Result<Space> space(const Path& path);

/// Puts everything written to that file system on the disk.
Result<void> syncFileSystem(const Path& path);
/// Makes renames and removals in one folder durable.
Result<void> syncFolder(const Path& folder);

} // namespace portavo::files
