#pragma once

#include "platform/files/Path.h"
#include "platform/packages/Bundle.h"
#include "utils/PVSizeAndCount.h"

#include <cstdint>
#include <optional>

namespace portavo {

/// A walk over a source's files, wherever they lie.
///
/// It goes depth first. A directory comes twice, before its contents (pre-order) and after them
/// (post-order), also if they were skipped or could not be read; any other item comes once. The
/// current path is the one that nextObject() gave last. Asking something of the wrong kind of
/// entry throws an Exception named "FileSystemEnumerationFailure". For one thread at a time.
class PVPathEnumerationProtocol {
public:
    virtual ~PVPathEnumerationProtocol() = default;

    /// As "/Library/Fonts": relative to where the walk began, and with no trailing "/" even for
    /// a directory. None at the end.
    virtual std::optional<Path> nextObject() = 0;
    /// True until nextObject() has met the end.
    virtual bool hasNext() const = 0;
    /// Whether entering a directory is cheap. If not, size whole trees by skipping them.
    virtual bool supportsFastEnumeration() const = 0;

    virtual bool isCurrentPathADirectory() const = 0;
    /// False for one that must not be entered, such as the top of another volume.
    virtual bool isCurrentPathARegularDirectory() const = 0;
    /// Also true for a symbolic link.
    virtual bool isCurrentPathARegularFile() const = 0;
    virtual bool isPreorderDirectory() const = 0;
    virtual bool isPostorderDirectory() const = 0;
    /// 0 for data that the walk has already counted under another name.
    virtual std::uint64_t filesystemSizeOfCurrentPath() = 0;

    // Not for a post-order directory.
    virtual bool isCurrentPathABundle() = 0;
    virtual bool isCurrentPathAPlatformBinary() = 0;
    virtual std::optional<packages::BundleInfo> bundleInfoAtCurrentPath() = 0;

    // Only for a pre-order directory, whose post-order entry then comes next.
    virtual void skipDescendants() = 0;
    virtual PVSizeAndCount skipDescendantsReturningSizeAndCount() = 0;

protected:
    enum class Misuse {
        SkipOfNonPreorder,
        SkipOfPostorder,
        BundleTestOfPostorder,
        BundleInfoOfPostorder,
    };
    [[noreturn]] static void raise(Misuse misuse);
};

} // namespace portavo
