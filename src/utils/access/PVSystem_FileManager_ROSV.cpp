#include "utils/access/PVSystem_FileManager_ROSV.h"

#include <algorithm>

namespace portavo {

namespace {

/// Where the running system shows its data volume.
constexpr std::string_view dataVolumeMountPoint = "/System/Volumes/Data/";

bool isInAnyOf(const Path& path, std::initializer_list<std::string_view> folders) {
    return std::ranges::any_of(folders, [&](auto folder) { return path.isAtOrBelow(folder); });
}

/// The system volume's links into "/private" cannot be followed across to the other volume.
Path throughPrivateLinks(const Path& path) {
    return isInAnyOf(path, {"/etc", "/tmp", "/var"}) ? Path("/private") / path : path;
}

bool belongsOnSystemVolume(const Path& path) {
    if (isInAnyOf(path, {"/usr/local", "/System/Library/Caches"}))
        return false;
    return path.isRoot() || isInAnyOf(path, {"/System", "/bin", "/sbin", "/usr"});
}

} // namespace

PVSystem_FileManager_ROSV::PVSystem_FileManager_ROSV(const Path& systemRoot, const Path& dataRoot)
    : PVSystem_FileManager_DiskBased(systemRoot), m_dataRoot(dataRoot.asFolder()) {}

Path PVSystem_FileManager_ROSV::locate(const Path& path) const {
    if (auto rest = path.relativeTo(dataVolumeMountPoint))
        return m_dataRoot / *rest;

    Path expected = m_dataRoot / throughPrivateLinks(path);
    Path other = PVSystem_FileManager_DiskBased::locate(path);
    if (belongsOnSystemVolume(path))
        std::swap(expected, other);
    return !files::isPresent(expected) && files::isPresent(other) ? other : expected;
}

} // namespace portavo
