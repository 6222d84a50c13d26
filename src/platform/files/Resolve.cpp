/*
 * Turns paths into open descriptors below an anchor's folder, and reads status, links and entries
 * through such descriptors. A path goes to findAnchor() first; resolve() then walks the rest, in
 * one openat2() call where the kernel can do it and else name by name in resolveStepwise().
 * locate() stops one name short, so that callers can create, replace or remove the item by its
 * name in an open folder. lastError() reads errno, so it must come right after the call that
 * failed.
 */
#include "platform/files/Resolve.h"

#include "platform/base/Format.h"
#include "platform/files/AnchorTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <deque>

namespace portavo::files {
namespace {

constexpr int linkLimit = 40;

Type typeOf(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return Type::File;
    case S_IFDIR:
        return Type::Folder;
    case S_IFLNK:
        return Type::Link;
    case S_IFIFO:
        return Type::Pipe;
    case S_IFSOCK:
        return Type::Socket;
    case S_IFBLK:
    case S_IFCHR:
        return Type::Device;
    default:
        return Type::Unknown;
    }
}

// With O_PATH and O_NOFOLLOW a link is opened itself instead of failing, so its owner and
// destination can be read from the very item that was found.
Result<FileDescriptor> openItemAt(int folder, const std::string& name) {
    FileDescriptor item(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item)
        return lastError("open", name);
    return item;
}

struct Resolved {
    FileDescriptor item;
    /// From the anchor, with no link, "." or ".." in it.
    Path rest;
};

/// What the kernel does with RESOLVE_IN_ROOT, one component at a time: for paths too long for it,
/// for the rule on who owns a link, and to learn the way that was taken.
Result<Resolved> resolveStepwise(const Anchored& start, Intent intent) {
    const int top = start.anchor->folder.get();
    Resolved current{TRY(openItemAt(top, "."))};
    std::deque<std::string> ahead;
    // Puts names before those still to come: if "b" in "a/b/e" is a link to "c/d", then "c", "d"
    // and "e" are ahead.
    const auto continueWith = [&](const Path& path) {
        const auto names = path.components();
        ahead.insert(ahead.begin(), names.begin(), names.end());
    };
    continueWith(start.rest);

    for (int links = 0; !ahead.empty();) {
        const std::string name = std::move(ahead.front());
        ahead.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            // The real ".." would lead astray if the folder had been moved meanwhile.
            continueWith(current.rest.parent());
            // Back to the top, from where the parent's names are walked anew. At the top itself
            // the parent is empty, so ".." stays there.
            current = {TRY(openItemAt(top, "."))};
            continue;
        }
        FileDescriptor item = TRY(openItemAt(current.item.get(), name));
        const Status status = TRY(statusAt(item.get(), ""));
        if (!status.isLink()) {
            current = {std::move(item), current.rest / name};
            continue;
        }
        // The 41st link gives ELOOP, which also ends links that lead in a circle. The rule on
        // owners counts for the last name too.
        if (++links > linkLimit || (intent == Intent::Write && status.owner.user != 0))
            return fail(Error::posix(ELOOP));
        const Path destination = TRY(readLinkAt(item.get(), ""));
        continueWith(destination);
        // A relative destination goes on from the folder that holds the link, which is still the
        // current one; an absolute one starts over at the anchor.
        if (destination.isAbsolute())
            current = {TRY(openItemAt(top, "."))};
    }
    return current;
}

} // namespace

/// Opens with O_PATH, following the last component too.
Result<FileDescriptor> resolve(const Anchored& start, Intent intent) {
    open_how how{.flags = O_PATH | O_CLOEXEC, .resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS};
    // The kernel has no rule for who owns a link, so it refuses them all here, and its ELOOP hands
    // the path to resolveStepwise().
    if (intent == Intent::Write)
        how.resolve |= RESOLVE_NO_SYMLINKS;
    const char* rest = start.rest.empty() ? "." : start.rest.string().c_str();
    FileDescriptor item(static_cast<int>(
        ::syscall(SYS_openat2, start.anchor->folder.get(), rest, &how, sizeof how)));
    if (item)
        return item;

    int number = errno;
    // ELOOP may come from a link that root owns, ENAMETOOLONG from a path beyond the kernel's
    // limit, and EAGAIN from a rename or mount that raced with "..". Other errors are final.
    if (number == ELOOP || number == ENAMETOOLONG || number == EAGAIN) {
        auto resolved = resolveStepwise(start, intent);
        if (resolved)
            return std::move(resolved->item);
        number = static_cast<int>(resolved.error().code());
    }
    return fail(Error::posix(number, fmt::format("resolve {}", start.anchor->path / start.rest)));
}

namespace {} // namespace

Result<Place> locate(const Path& path, Intent intent) {
    Anchored start = TRY(findAnchor(path, intent));
    std::string name = start.rest.name();
    // If "a/b" follows the anchor, the folder is "a/" and the name "b". With ".." last, or nothing
    // after the anchor, the whole is resolved and the name is "." in it.
    if (Path::isComponent(name))
        start.rest = start.rest.parent();
    else
        name = ".";
    return Place{TRY(resolve(start, intent)), std::move(name)};
}

Result<FileDescriptor> openFolder(const Path& path, Intent intent) {
    const FileDescriptor item = TRY(resolve(TRY(findAnchor(path, intent)), intent));
    // An O_PATH descriptor cannot list entries. Opening "." from it gives the same folder for
    // reading, without walking the path again.
    FileDescriptor folder(::openat(item.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return lastError("open", path);
    return folder;
}

Result<FileDescriptor> openFollowingLink(const Path& path) {
    // With a "/" at its end the kernel would accept nothing but a folder.
    return resolve(TRY(findAnchor(path.withoutTrailingSlash(), Intent::Read)), Intent::Read);
}

Result<Path> resolveLinks(const Path& path) {
    const Anchored start = TRY(findAnchor(path, Intent::Read));
    const Resolved resolved = TRY(resolveStepwise(start, Intent::Read));
    const Path whole = start.anchor->path / resolved.rest;
    return TRY(statusAt(resolved.item.get(), "")).isFolder() ? whole.asFolder() : whole;
}

Result<FileDescriptor> openAt(int folder, const std::string& name, int flags) {
    flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor item(::openat(folder, name.c_str(), flags | O_NOATIME));
    // O_NOATIME is refused with EPERM on files of other users unless the caller is privileged; the
    // second try does without it.
    if (!item && errno == EPERM)
        item.reset(::openat(folder, name.c_str(), flags));
    if (!item)
        return lastError("open", name);
    return item;
}

Result<FileDescriptor> openFolderAt(int folder, const std::string& name) {
    return openAt(folder, name, O_DIRECTORY);
}

Result<Status> statusAt(int folder, const std::string& name) {
    struct statx raw{};
    constexpr int flags = AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT;
    if (::statx(folder, name.c_str(), flags, STATX_BASIC_STATS, &raw) != 0)
        return lastError("stat", name);
    // stx_blocks counts units of 512 bytes whatever the file system's own block size, so 8 of them
    // give 4096.
    return Status{
        .type = typeOf(raw.stx_mode),
        .mode = raw.stx_mode & 07777U,
        .owner = {raw.stx_uid, raw.stx_gid},
        .size = raw.stx_size,
        .allocatedSize = raw.stx_blocks * 512,
        .linkCount = raw.stx_nlink,
        .identity = {makedev(raw.stx_dev_major, raw.stx_dev_minor), raw.stx_ino},
        .accessed = {raw.stx_atime.tv_sec, raw.stx_atime.tv_nsec},
        .modified = {raw.stx_mtime.tv_sec, raw.stx_mtime.tv_nsec},
        .changed = {raw.stx_ctime.tv_sec, raw.stx_ctime.tv_nsec},
        .isMountRoot = (raw.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0,
    };
}

Result<std::string> readLinkAt(int folder, const std::string& name) {
    std::array<char, PATH_MAX> buffer;
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return lastError("read the link", name);
    // readlinkat() writes no NUL at the end, so the length alone bounds the text.
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string procPath(int folder, const std::string& name) {
    return fmt::format("/proc/self/fd/{}{}{}", folder, name.empty() ? "" : "/", name);
}

Result<std::vector<FolderEntry>> entriesOf(int folder) {
    std::vector<FolderEntry> entries;
    alignas(dirent64) std::array<char, 32768> buffer;
    // Reading moves the descriptor's position: a second call goes on where this one stopped
    // instead of starting over.
    while (const ssize_t length = ::getdents64(folder, buffer.data(), buffer.size())) {
        if (length < 0)
            return lastError("list", "the folder");
        for (ssize_t offset = 0; offset < length;) {
            const auto* record = reinterpret_cast<const dirent64*>(buffer.data() + offset);
            const std::string_view name = record->d_name;
            if (name != "." && name != "..")
                entries.push_back(
                    {std::string(name), typeOf(DTTOIF(record->d_type)), record->d_ino});
            offset += record->d_reclen;
        }
    }
    return entries;
}

std::unexpected<Error> lastError(std::string_view action, const Path& path) {
    // Kept first, since formatting the message may change errno.
    const int number = errno;
    return fail(Error::posix(number, fmt::format("{} {}", action, path)));
}

Result<void> check(long answer, std::string_view action, const Path& path) {
    if (answer < 0)
        return lastError(action, path);
    return {};
}

} // namespace portavo::files
