#pragma once

#include "copy/PVPathEnumerationProtocol.h"
#include "platform/files/Walker.h"
#include "utils/PVPathSizer.h"

#include <memory>

namespace portavo {

/// Walks a tree of a mounted volume. The directory it starts from is not among its entries.
class PVLocalDiskPathEnumerator : public PVPathEnumerationProtocol {
public:
    /// Null if the directory does not exist.
    static std::unique_ptr<PVLocalDiskPathEnumerator> create(const Path& directory);

    std::optional<Path> nextObject() override;
    bool hasNext() const override { return !m_hasEnded; }
    bool supportsFastEnumeration() const override { return true; }

    bool isCurrentPathADirectory() const override;
    bool isCurrentPathARegularDirectory() const override;
    bool isCurrentPathARegularFile() const override;
    bool isPreorderDirectory() const override;
    bool isPostorderDirectory() const override;
    std::uint64_t filesystemSizeOfCurrentPath() override;

    bool isCurrentPathABundle() override;
    bool isCurrentPathAPlatformBinary() override;
    std::optional<packages::BundleInfo> bundleInfoAtCurrentPath() override;

    void skipDescendants() override;
    PVSizeAndCount skipDescendantsReturningSizeAndCount() override;

private:
    explicit PVLocalDiskPathEnumerator(const Path& basePath);
    bool isCurrent(files::Walker::Visit visit) const;

    /// With links resolved and its trailing "/".
    const Path m_basePath;
    files::Walker m_walker;
    /// Null before the first entry and after the last.
    const files::Walker::Entry* m_current = nullptr;
    bool m_hasEnded = false;
    /// Remembers the hard links of the whole walk, skipped trees included.
    PVPathSizer m_sizer;
};

} // namespace portavo
