#include "platform/disks/DLDisk.h"

#include "platform/base/Format.h"
#include "platform/disks/DLManager.h"

namespace portavo {
namespace {

files::Space spaceAt(const std::optional<Path>& mountPoint) {
    return mountPoint ? files::space(*mountPoint).value_or(files::Space{}) : files::Space{};
}

} // namespace

DLDisk::DLDisk(std::string diskIdentifier, std::unique_ptr<DiskMedium> medium)
    : m_diskIdentifier(std::move(diskIdentifier)),
      m_medium(std::move(medium)),
      m_facts(m_medium->facts()),
      m_isLocked(isEncrypted() && encryption()->isLocked()) {}

std::string DLDisk::diskIcon() const {
    if (isLocked())
        return "disk-locked";
    return mountPoint() == Path("/") ? "disk-internal" : "disk-external";
}

Observation DLDisk::observeMountPoint(std::function<void()> observer) const {
    return m_mountPoint.observe([observer = std::move(observer)](const auto&) { observer(); });
}

Observation DLDisk::observeLock(std::function<void()> observer) const {
    return m_isLocked.observe([observer = std::move(observer)](bool) { observer(); });
}

bool DLDisk::isDefaultEffaceable() const {
    return isEncrypted() && encryption()->isDefaultEffaceable();
}

std::uint64_t DLDisk::totalSpace() const {
    return isPresent() ? spaceAt(mountPoint()).total : 0;
}

std::uint64_t DLDisk::freeSpace() const {
    return isPresent() ? spaceAt(mountPoint()).available : 0;
}

void DLDisk::mount(Completion completion) {
    Queue::global().async([disk = shared_from_this(), completion = std::move(completion)] {
        completion(DLManager::shared()->mount(disk));
    });
}

void DLDisk::enablePermissions(Completion completion) {
    Result<void> outcome;
    if (!isPresent() || !mountPoint())
        outcome = fail(Error::posix(ENXIO, "enable permissions on " + volumeName()));
    Queue::global().async([outcome, completion = std::move(completion)] { completion(outcome); });
}

std::string DLDisk::description() const {
    return fmt::format("{} \"{}\" at {}", m_diskIdentifier, volumeName(), mountPoint());
}

} // namespace portavo
