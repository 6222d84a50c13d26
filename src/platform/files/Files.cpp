/*
 * Carries out operations on paths by first resolving them to open descriptors, mostly a folder and
 * a name from locate(), and then making system calls on those. Intent tells the resolver whether
 * the caller reads or changes something. Larger operations are built from smaller ones: write()
 * and copy() fill a TemporarySibling and give it the final name last, and move() falls back on
 * copy() and remove().
 */
#include "platform/files/Files.h"

#include "platform/files/AnchorTable.h"
#include "platform/files/File.h"
#include "platform/files/NodeCopy.h"
#include "platform/files/TemporarySibling.h"
#include "platform/files/Walker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ranges>

namespace portavo::files {
namespace {

// Sets errno because lastError() takes the number from there.
Result<void> posixFailure(int number, std::string_view action, const Path& path) {
    errno = number;
    return lastError(action, path);
}

/// The item if it is a folder, else the folder that holds it.
Result<FileDescriptor> openNearestFolder(const Path& path) {
    return openFolder(isFolder(path) ? path : path.parent(), Intent::Read);
}

} // namespace

Result<Status> status(const Path& path) {
    const Place place = TRY(locate(path, Intent::Read));
    return statusAt(place.folder.get(), place.name);
}

Result<Status> statusFollowingLink(const Path& path) {
    return statusAt(TRY(openFollowingLink(path)).get(), "");
}

// Any failure to reach the item counts as absence, not just ENOENT.
bool exists(const Path& path) {
    return statusFollowingLink(path).has_value();
}

bool isPresent(const Path& path) {
    return status(path).has_value();
}

// An error yields the default Status, whose type is Unknown, so the answer is false.
bool isFolder(const Path& path) {
    return statusFollowingLink(path).value_or(Status()).isFolder();
}

bool isLink(const Path& path) {
    return status(path).value_or(Status()).isLink();
}

Result<std::vector<std::string>> list(const Path& folder) {
    std::vector<std::string> names;
    for (FolderEntry& entry : TRY(entriesOf(TRY(openFolder(folder, Intent::Read)).get())))
        names.push_back(std::move(entry.name));
    std::ranges::sort(names);
    return names;
}

Result<std::string> readLink(const Path& link) {
    const Place place = TRY(locate(link, Intent::Read));
    return readLinkAt(place.folder.get(), place.name);
}

Result<std::string> read(const Path& file, std::size_t sizeLimit) {
    File opened = TRY(File::openForReading(file));
    const std::uint64_t size = TRY(opened.status()).size;
    // A file of exactly sizeLimit bytes still passes.
    if (size > sizeLimit)
        return fail(Error::posix(EFBIG, "read " + file.string()));

    std::string contents(size, '\0');
    std::size_t filled = 0;
    // Ends at the end of the file or once the buffer is full, when the empty span makes read()
    // return 0. Bytes added after the size was taken are thus left out, and the resize below drops
    // the tail if the file shrank.
    while (const std::size_t count = TRY(opened.read(std::span(contents).subspan(filled))))
        filled += count;
    contents.resize(filled);
    return contents;
}

Result<void> write(const Path& file, std::string_view contents, unsigned mode,
                   std::optional<Owner> owner) {
    if (status(file).value_or(Status()).isFolder())
        return posixFailure(EISDIR, "write", file);
    TemporarySibling replacement(file);
    // With 0600, other users cannot open the contents before the final owner and mode are set.
    File written = TRY(File::create(replacement.path(), 0600));
    TRY(written.write(contents));
    const Node node{written.descriptor()};
    if (owner)
        TRY(node.setOwner(*owner));
    // The mode follows the owner, because a change of owner can clear set-id bits.
    TRY(node.setMode(mode));
    return replacement.commit();
}

Result<void> createFolder(const Path& folder, unsigned mode, std::optional<Owner> owner) {
    const Place place = TRY(locate(folder, Intent::Write));
    TRY(check(::mkdirat(place.folder.get(), place.name.c_str(), mode), "create", folder));
    const FileDescriptor made = TRY(openFolderAt(place.folder.get(), place.name));
    const Node node{made.get()};
    if (owner)
        TRY(node.setOwner(*owner));
    // mkdirat() applied the umask, so the mode is set once more, again after the owner.
    return node.setMode(mode);
}

Result<void> createFolders(const Path& folder, unsigned mode, std::optional<Owner> owner) {
    const Path top = TRY(anchorOf(folder));
    std::vector<Path> missing;
    // Collects from the bottom up and stops at the first folder that exists or at the anchor's
    // top. If only /a exists, /a/b/c gives /a/b/c and /a/b, which the reversed loop then makes
    // parent first.
    for (Path path = folder; path.isBelow(top) && !isFolder(path); path = path.parent())
        missing.push_back(path);
    for (const Path& path : std::views::reverse(missing)) {
        // Another thread may have been quicker.
        if (const auto made = createFolder(path, mode, owner);
            !made && !(made.error().isPosix(EEXIST) && isFolder(path)))
            return made;
    }
    return {};
}

Result<void> createLink(const Path& link, std::string_view destination) {
    const Place place = TRY(locate(link, Intent::Write));
    return check(
        ::symlinkat(std::string(destination).c_str(), place.folder.get(), place.name.c_str()),
        "create", link);
}

Result<void> createHardLink(const Path& link, const Path& existing) {
    // With flags 0, linkat() does not follow a link at `existing` but links the link itself.
    const Place from = TRY(locate(existing, Intent::Write));
    const Place to = TRY(locate(link, Intent::Write));
    return check(
        ::linkat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str(), 0),
        "create", link);
}

Result<void> rename(const Path& from, const Path& to, IfExists ifExists) {
    const Place source = TRY(locate(from, Intent::Write));
    const Place destination = TRY(locate(to, Intent::Write));
    // RENAME_NOREPLACE has the kernel refuse an existing target within the rename itself, so
    // nothing can slip in between a check and the step.
    return check(::renameat2(source.folder.get(), source.name.c_str(), destination.folder.get(),
                             destination.name.c_str(),
                             ifExists == IfExists::Fail ? RENAME_NOREPLACE : 0),
                 "rename", from);
}

Result<void> copy(const Path& from, const Path& to) {
    // Spares copying a whole tree in vain. The rename at the end still refuses if something takes
    // the name meanwhile.
    if (isPresent(to))
        return posixFailure(EEXIST, "create", to);

    TemporarySibling partial(to);
    std::optional<Error> failure;
    // The copy goes on after a failed item, so later errors must not displace the first.
    const auto keepFirst = [&](const NodeCopy::Failure& item) {
        failure = failure.value_or(item.error);
    };
    NodeCopy::run(
        {.source = from, .destination = partial.path(), .callbacks = {.onFailure = keepFirst}});
    if (failure)
        return fail(*failure);
    return rename(partial.path(), to);
}

Result<void> move(const Path& from, const Path& to) {
    // Only EXDEV leads on to the copy; success and other errors are final.
    if (auto renamed = rename(from, to); renamed || !renamed.error().isPosix(EXDEV))
        return renamed;
    TRY(copy(from, to));
    // The copy must be on the disk before the source goes, or a crash could lose both.
    TRY(syncFileSystem(to.parent()));
    return remove(from);
}

Result<void> remove(const Path& path) {
    // The top of an anchor shows as the name ".". A missing item fails here too, and
    // removeIfPresent() relies on that error.
    if (TRY(locate(path, Intent::Write)).name == "." || TRY(status(path)).isMountRoot)
        return posixFailure(EBUSY, "remove", path);

    Result<void> outcome;
    Walker walker(path, {.forWriting = true});
    while (const Walker::Entry* entry = walker.next()) {
        // On entry a folder still has its contents, so it is removed at a later visit.
        if (entry->visit == Walker::Visit::EnterFolder)
            continue;
        // The removal is tried whatever outcome holds. ENOENT means that the entry is already
        // gone, which is what was wanted.
        if (const auto removed = walker.remove();
            outcome && !removed && !removed.error().isPosix(ENOENT))
            outcome = removed;
    }
    return outcome;
}

Result<void> removeIfPresent(const Path& path) {
    auto removed = remove(path);
    // ENOTDIR means that something on the way is no folder, so the item cannot exist.
    if (!removed && (removed.error().isPosix(ENOENT) || removed.error().isPosix(ENOTDIR)))
        return {};
    return removed;
}

Result<void> removeEmptyFolder(const Path& folder) {
    const Place place = TRY(locate(folder, Intent::Write));
    // AT_REMOVEDIR makes this an rmdir, which refuses a folder that has contents.
    return check(::unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR), "remove",
                 folder);
}

Result<void> setOwner(const Path& path, Owner owner) {
    return TRY(locate(path, Intent::Write)).node().setOwner(owner);
}

Result<void> setMode(const Path& path, unsigned mode) {
    return TRY(locate(path, Intent::Write)).node().setMode(mode);
}

Result<void> setTimes(const Path& path, Timestamp accessed, Timestamp modified) {
    return TRY(locate(path, Intent::Write)).node().setTimes(accessed, modified);
}

Result<Space> space(const Path& path) {
    struct statvfs raw{};
    TRY(check(::fstatvfs(TRY(openFollowingLink(path)).get(), &raw), "measure", path));
    const Anchor::Access access = TRY(findAnchor(path, Intent::Read)).anchor->access;
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes. f_bavail
    // leaves out blocks reserved for privileged users.
    return Space{.total = raw.f_blocks * raw.f_frsize,
                 .available = raw.f_bavail * raw.f_frsize,
                 .isReadOnly = (raw.f_flag & ST_RDONLY) != 0 || access == Anchor::Access::ReadOnly};
}

Result<void> syncFileSystem(const Path& path) {
    // syncfs() takes any descriptor on the file system, so the folder stands in for a file.
    return check(::syncfs(TRY(openNearestFolder(path)).get()), "sync", path);
}

Result<void> syncFolder(const Path& folder) {
    return check(::fsync(TRY(openFolder(folder, Intent::Read)).get()), "sync", folder);
}

} // namespace portavo::files
