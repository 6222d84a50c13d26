#pragma once

#include "copy/PVPathEnumerationProtocol.h"
#include "platform/files/Walker.h"

#include <memory>

namespace portavo {

/// Walks a tree of a mounted volume. The directory it starts from is not among its entries.
class PVLocalDiskPathEnumerator : public PVPathEnumerationProtocol {
public:
    /// Null if the directory does not exist.
    static std::unique_ptr<PVLocalDiskPathEnumerator> create(const Path& directory);

    std::optional<Path> nextObject() override;
    bool hasNext() const override;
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
    SizeAndCount skipDescendantsReturningSizeAndCount() override;
};

} // namespace portavo
