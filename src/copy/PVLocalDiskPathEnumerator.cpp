#include "copy/PVLocalDiskPathEnumerator.h"

#include "utils/PVLogging.h"

namespace portavo {

using Visit = files::Walker::Visit;

std::unique_ptr<PVLocalDiskPathEnumerator>
PVLocalDiskPathEnumerator::create(const Path& directory) {
    const Result<Path> basePath = files::resolveLinks(directory);
    if (!basePath)
        return nullptr;
    return std::unique_ptr<PVLocalDiskPathEnumerator>(
        new PVLocalDiskPathEnumerator(basePath->asFolder()));
}

PVLocalDiskPathEnumerator::PVLocalDiskPathEnumerator(const Path& basePath)
    : m_basePath(basePath), m_walker(basePath) {}

std::optional<Path> PVLocalDiskPathEnumerator::nextObject() {
    while ((m_current = m_walker.next())) {
        if (m_current->error)
            PVLogging::info("Path enumeration error: {} ({})", m_current->error, m_current->path);
        // An unreadable folder keeps its post-order entry, since walkers pair the two.
        if (m_current->depth == 0 || (m_current->error && isCurrent(Visit::Item)))
            continue;

        std::string_view path = m_current->path.string();
        path.remove_prefix(m_basePath.string().size() - 1);
        if (path.ends_with('/'))
            path.remove_suffix(1);
        return Path(path);
    }
    m_hasEnded = true;
    return std::nullopt;
}

bool PVLocalDiskPathEnumerator::isCurrent(Visit visit) const {
    return m_current && m_current->visit == visit;
}

bool PVLocalDiskPathEnumerator::isCurrentPathADirectory() const {
    return isPreorderDirectory() || isPostorderDirectory();
}

bool PVLocalDiskPathEnumerator::isCurrentPathARegularDirectory() const {
    return m_current && !m_current->status.isMountRoot;
}

bool PVLocalDiskPathEnumerator::isCurrentPathARegularFile() const {
    return m_current && (m_current->status.isFile() || m_current->status.isLink());
}

bool PVLocalDiskPathEnumerator::isPreorderDirectory() const {
    return isCurrent(Visit::EnterFolder);
}

bool PVLocalDiskPathEnumerator::isPostorderDirectory() const {
    return isCurrent(Visit::LeaveFolder);
}

std::uint64_t PVLocalDiskPathEnumerator::filesystemSizeOfCurrentPath() {
    return m_current ? m_sizer.fileSize(m_current->status) : 0;
}

bool PVLocalDiskPathEnumerator::isCurrentPathABundle() {
    if (isPostorderDirectory())
        raise(Misuse::BundleTestOfPostorder);
    return isPreorderDirectory() && packages::folderIsBundle(m_current->path);
}

bool PVLocalDiskPathEnumerator::isCurrentPathAPlatformBinary() {
    if (!isCurrentPathABundle())
        return false;
    const auto bundle = packages::Bundle::open(m_current->path);
    return bundle && bundle->isPlatformBinary();
}

std::optional<packages::BundleInfo> PVLocalDiskPathEnumerator::bundleInfoAtCurrentPath() {
    if (isPostorderDirectory())
        raise(Misuse::BundleInfoOfPostorder);
    if (!isCurrentPathABundle())
        return std::nullopt;
    const auto bundle = packages::Bundle::open(m_current->path);
    return bundle ? std::optional(bundle->info()) : std::nullopt;
}

void PVLocalDiskPathEnumerator::skipDescendants() {
    if (!isPreorderDirectory())
        raise(Misuse::SkipOfNonPreorder);
    m_walker.skipContents();
}

PVSizeAndCount PVLocalDiskPathEnumerator::skipDescendantsReturningSizeAndCount() {
    skipDescendants();
    return m_sizer.directorySizeAndCount(m_current->path);
}

} // namespace portavo
