#include "platform/disks/FolderMedium.h"

#include "platform/base/Format.h"
#include "platform/base/Uuid.h"
#include "platform/files/Anchor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace portavo {
namespace {

/// Outlasts a rename and a restart of the host, but is not handed on to another folder that takes
/// this one's place.
Result<std::string> uuidOfFolder(const HostPath& folder) {
    struct statx status{};
    if (::statx(AT_FDCWD, folder.bytes.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0)
        return fail(Error::posix(errno, "examine " + folder.bytes));
    return uuid::derive(fmt::format("folder {} born {}.{}", status.stx_ino, status.stx_btime.tv_sec,
                                    status.stx_btime.tv_nsec));
}

} // namespace

Result<std::unique_ptr<DiskMedium>> FolderMedium::open(const HostPath& folder) {
    DiskFacts facts{.name = usableVolumeName(Path(folder.bytes).name())};
    facts.uuid = TRY(uuidOfFolder(folder));
    return std::make_unique<FolderMedium>(folder, describedVolume(folder, std::move(facts)));
}

Result<std::unique_ptr<DiskMedium>> FolderMedium::openRoot() {
    const HostPath folder = TRY(files::hostPath("/"));
    // The root's own UUID does not depend on its folder, so that a request in flight still finds
    // its target after the root was copied or moved.
    DiskFacts facts{.name = usableVolumeName(Path(folder.bytes).clamped().name()),
                    .uuid = uuid::derive("the running system's volume")};
    return std::make_unique<FolderMedium>(folder, describedVolume(Path("/"), std::move(facts)));
}

} // namespace portavo
