#include "utils/SourceProbe.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/Walker.h"
#include "utils/PVLogging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace portavo {

namespace {

std::string errorText(int number = errno) {
    return std::generic_category().message(number);
}

/// A read-only file system has nothing to flush, and says so in one of two ways.
bool flush(int descriptor) {
    while (::fsync(descriptor) != 0) {
        if (errno != EAGAIN && errno != EINTR)
            return errno == EROFS || errno == EINVAL;
    }
    return true;
}

// A plain read, because touching a mapping of a lost disk raises SIGBUS. Only clean pages can be
// dropped, hence the flush first; Linux's fsync already reaches the medium, so there is no fuller
// flush to ask for.
bool readPastCaches(int descriptor, const Path& path) {
    if (!flush(descriptor)) {
        PVLogging::error("engineSourceSystemAvailable: fsync failed -- {}\n", errorText());
        return false;
    }
    if (const int number = ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED)) {
        PVLogging::error("engineSourceSystemAvailable: fcntl(F_NOCACHE) failed -- {}\n",
                         errorText(number));
        return false;
    }
    if (struct stat status; ::fstat(descriptor, &status) != 0) {
        PVLogging::error("engineSourceSystemAvailable: fstat({}) failed -- {}\n", path,
                         errorText());
        return false;
    }
    if (char byte = 0; TEMP_FAILURE_RETRY(::read(descriptor, &byte, 1)) < 0) {
        PVLogging::error("engineSourceSystemAvailable: read({}) failed -- {}\n", path, errorText());
        return false;
    }
    return true;
}

// Opened through its folder, so that the length of its path does not matter, and without blocking,
// in case a pipe has taken the file's place since the walk saw it.
bool readSentinel(const files::Walker& walker, const files::Walker::Entry& entry) {
    const FileDescriptor file(::openat(walker.folderDescriptor(), entry.name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        PVLogging::error("engineSourceSystemAvailable: Unable to open('{}') -- {}.", entry.path,
                         errorText());
        return false;
    }
    return readPastCaches(file.get(), entry.path);
}

} // namespace

bool diskAnswersBelow(const Path& root) {
    const auto top = files::resolveLinks(root);
    if (!top) {
        PVLogging::error("engineSourceSystemAvailable: Failed fts_open('{}') -- {}.", root,
                         top.error().message());
        return false;
    }
    files::Walker walker(*top, {.crossMounts = true});
    while (const files::Walker::Entry* entry = walker.next()) {
        if (entry->status.isFile() && entry->status.size > 0)
            return readSentinel(walker, *entry);
    }
    PVLogging::error("engineSourceSystemAvailable: fts_read('{}') did not find a sentinel file.",
                     root);
    return false;
}

} // namespace portavo
