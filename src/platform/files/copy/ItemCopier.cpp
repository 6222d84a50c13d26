/*
 * Copies one item that is no folder and then gives the copy its metadata. A regular file is judged
 * by its open descriptor, and copyContents() clones it or falls back to copyRange() and
 * transfer(); links and special files are made anew. The threads of a copy share the method in
 * use, the cancel flag and the byte count, all atomic.
 */
#include "platform/files/copy/ItemCopier.h"

#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace portavo::files {
namespace {

/// How much is copied between two looks for a cancel.
constexpr std::uint64_t chunkSize = 8 << 20;

std::unexpected<Error> changedMeanwhile() {
    return fail(Error::posix(EIO, "The file changed while it was copied"));
}

// The item is in place by now, so a failure to adopt metadata becomes the blemish and not a failed
// copy.
ItemCopier::Copied finish(const Node& source, const Status& status, const Node& destination) {
    const auto adopted = destination.adoptMetadata(source, status);
    return {status, adopted ? std::nullopt : std::optional(adopted.error())};
}

Result<void> copyLink(const Node& source, const Node& destination) {
    const std::string text = TRY(readLinkAt(source.descriptor, source.name));
    return check(::symlinkat(text.c_str(), destination.descriptor, destination.name.c_str()),
                 "create", source.name);
}

Result<void> copySpecialFile(const Node& source, const Node& destination) {
    struct stat raw{};
    TRY(check(::fstatat(source.descriptor, source.name.c_str(), &raw, AT_SYMLINK_NOFOLLOW), "stat",
              source.name));
    return check(::mknodat(destination.descriptor, destination.name.c_str(), raw.st_mode & S_IFMT,
                           raw.st_rdev),
                 "create", source.name);
}

} // namespace

Result<ItemCopier::Copied> ItemCopier::copy(const Node& source, const Status& status,
                                            const Node& destination) {
    if (status.isFile())
        return copyFile(source, destination);
    TRY(status.isLink() ? copyLink(source, destination) : copySpecialFile(source, destination));
    m_bytesCopied += status.size;
    return finish(source, status, destination);
}

Result<ItemCopier::Copied> ItemCopier::copyFile(const Node& source, const Node& destination) {
    // The owner and mode must be those of the file that is read, whatever had its name before.
    const FileDescriptor from = TRY(openAt(source.descriptor, source.name));
    const Status status = TRY(statusAt(from.get(), ""));
    if (!status.isFile())
        return changedMeanwhile();

    // O_EXCL refuses a name that is taken, even by a link, and that return comes before the
    // unlinkat() below, which therefore runs only for a file made here. Until finish(), 0600 keeps
    // other users out.
    const FileDescriptor to(::openat(destination.descriptor, destination.name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to)
        return lastError("create", source.name);
    if (const auto copied = copyContents(from.get(), to.get(), status); !copied) {
        ::unlinkat(destination.descriptor, destination.name.c_str(), 0);
        return fail(copied.error());
    }
    return finish({from.get()}, status, {to.get()});
}

Result<void> ItemCopier::copyContents(int from, int to, const Status& status) {
    if (status.size == 0)
        return {};
    // One FICLONE covers the whole file. If it fails for whatever reason, this file goes on below
    // and later ones no longer try it.
    if (m_method == Method::Clone) {
        if (::ioctl(to, FICLONE, from) == 0) {
            m_bytesCopied += status.size;
            return {};
        }
        m_method = Method::CopyRange;
    }
    if (status.allocatedSize < status.size)
        return copySparseContents(from, to, status.size);
    return copyRange(from, to, 0, status.size);
}

Result<void> ItemCopier::copySparseContents(int from, int to, std::uint64_t size) {
    // ENXIO means nothing was found up to the end, so it counts as `size`; the cap leaves out what
    // was appended since.
    const auto seek = [&](std::uint64_t offset, int what) -> Result<std::uint64_t> {
        const off_t found = ::lseek(from, static_cast<off_t>(offset), what);
        if (found < 0 && errno != ENXIO)
            return lastError("seek in", "the file");
        return found < 0 ? size : std::min(static_cast<std::uint64_t>(found), size);
    };
    // With a size of 1024 KiB and data at 256 to 320 KiB, the first round counts 256 KiB of hole
    // and copies 64 KiB; the second finds no more data, counts the last 704 KiB and copies
    // nothing.
    for (std::uint64_t offset = 0; offset < size;) {
        const std::uint64_t start = TRY(seek(offset, SEEK_DATA));
        m_bytesCopied += start - offset;
        offset = TRY(seek(start, SEEK_HOLE));
        // transfer() writes at the copy's own position, so that has to skip the hole too.
        TRY(check(::lseek(to, static_cast<off_t>(start), SEEK_SET), "seek in", "the copy"));
        TRY(copyRange(from, to, start, offset));
    }
    // The end of a file that shrank looks just like a hole.
    if (TRY(statusAt(from, "")).size < size)
        return changedMeanwhile();
    // A hole at the end has written nothing, so the copy is still too short.
    return check(::ftruncate(to, static_cast<off_t>(size)), "extend", "the copy");
}

Result<void> ItemCopier::copyRange(int from, int to, std::uint64_t start, std::uint64_t end) {
    for (std::uint64_t offset = start; offset < end;) {
        if (m_isCanceled)
            return fail(Error::posix(ECANCELED));
        const long count = transfer(from, to, offset, std::min(end - offset, chunkSize));
        TRY(check(count, "copy", "the contents"));
        // Zero means the source ended before `end`; going on would loop forever.
        if (count == 0)
            return changedMeanwhile();
        // Lets the disk work while the copy goes on, instead of leaving it all to the final sync.
        if (end - start >= chunkSize)
            ::sync_file_range(to, static_cast<off_t>(offset), count, SYNC_FILE_RANGE_WRITE);
        offset += static_cast<std::uint64_t>(count);
        m_bytesCopied += static_cast<std::uint64_t>(count);
    }
    return {};
}

long ItemCopier::transfer(int from, int to, std::uint64_t offset, std::size_t length) {
    auto position = static_cast<off_t>(offset);
    if (m_method != Method::SendFile) {
        const long count =
            TEMP_FAILURE_RETRY(::copy_file_range(from, &position, to, nullptr, length, 0));
        // These errors mean that the call does not work here, so the same range is tried with
        // sendfile(); others, such as ENOSPC, are real failures.
        if (count >= 0 ||
            (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS))
            return count;
        m_method = Method::SendFile;
    }
    return TEMP_FAILURE_RETRY(::sendfile(to, from, &position, length));
}

} // namespace portavo::files
