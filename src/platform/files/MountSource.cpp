/*
 * Names a file system by its device number, or by its host path if the anchor is a plain folder
 * within a mount.
 */
#include "platform/files/MountSource.h"

#include "platform/files/Anchor.h"

#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace portavo::files {

Result<std::string> mountedFromName(const Path& path) {
    const Path anchor = TRY(anchorOf(path));
    const HostPath host = TRY(hostPath(anchor));
    struct stat own{};
    if (::stat(host.bytes.c_str(), &own) != 0)
        return fail(Error::posix(errno, host.bytes));
    struct stat above{};
    // A device other than the parent's marks a mount. The same device and inode mean the host's
    // root, which is its own parent. If the parent cannot be examined, the anchor counts as a
    // mount.
    const bool isMountPoint = anchor == Path("/") ||
                              ::stat((host / "..").bytes.c_str(), &above) != 0 ||
                              above.st_dev != own.st_dev || above.st_ino == own.st_ino;
    if (!isMountPoint)
        return "folder:" + host.bytes;
    // Major 8 and minor 1 give "device:8:1".
    return fmt::format("device:{}:{}", major(own.st_dev), minor(own.st_dev));
}

} // namespace portavo::files
