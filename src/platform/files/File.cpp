/*
 * Checks the type of an opened item before handing it out as a File, then reads, writes and syncs
 * through its descriptor. create() and openForAppending() differ in the flag they give
 * openForWriting(), and create() also sets the mode afterwards. The path is kept for error
 * messages alone.
 */
#include "platform/files/File.h"

#include "platform/files/Resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace portavo::files {
namespace {

Result<void> requireRegularFile(int descriptor, const Path& path) {
    const Status status = TRY(statusAt(descriptor, ""));
    // A folder gives EISDIR, anything else that is no regular file EINVAL.
    if (!status.isFile())
        return fail(Error::posix(status.isFolder() ? EISDIR : EINVAL, "open " + path.string()));
    return {};
}

} // namespace

File::File(FileDescriptor descriptor, Path path)
    : m_descriptor(std::move(descriptor)), m_path(std::move(path)) {}

Result<File> File::openForReading(const Path& path) {
    // Merely opening a device can set it off, so look before that.
    const FileDescriptor item = TRY(openFollowingLink(path));
    TRY(requireRegularFile(item.get(), path));
    // This goes through the descriptor that was just checked, so a file swapped in at the path
    // meanwhile is not the one opened.
    FileDescriptor descriptor(::open(procPath(item.get(), "").c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor)
        return lastError("open", path);
    return File(std::move(descriptor), path);
}

Result<File> File::create(const Path& path, unsigned mode) {
    File file = TRY(openForWriting(path, O_EXCL, mode));
    // The umask may have cut the mode at creation: with 077, 0644 is 0600 until this call.
    TRY(Node{file.descriptor()}.setMode(mode));
    return file;
}

Result<File> File::openForAppending(const Path& path, unsigned mode) {
    return openForWriting(path, O_APPEND, mode);
}

Result<File> File::openForWriting(const Path& path, int flags, unsigned mode) {
    const Place place = TRY(locate(path, Intent::Write));
    // O_NONBLOCK makes the open fail on a pipe without a reader instead of hanging. The type is
    // checked only afterwards, since the file may not exist yet.
    flags |= O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor descriptor(::openat(place.folder.get(), place.name.c_str(), flags, mode));
    if (!descriptor)
        return lastError("create", path);
    TRY(requireRegularFile(descriptor.get(), path));
    return File(std::move(descriptor), path);
}

Result<std::size_t> File::read(std::span<char> buffer) {
    const ssize_t count = TEMP_FAILURE_RETRY(::read(descriptor(), buffer.data(), buffer.size()));
    TRY(check(count, "read", m_path));
    return static_cast<std::size_t>(count);
}

Result<void> File::write(std::string_view bytes) {
    // One call may take only part of the bytes, so the rest is offered again.
    while (!bytes.empty()) {
        const ssize_t count = TEMP_FAILURE_RETRY(::write(descriptor(), bytes.data(), bytes.size()));
        TRY(check(count, "write", m_path));
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void> File::sync() {
    return check(::fsync(descriptor()), "sync", m_path);
}

Result<Status> File::status() const {
    return statusAt(descriptor(), "");
}

} // namespace portavo::files
