#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <memory>

namespace portavo::files {

/// Makes a folder of the host appear at a path of this computer, for as long as the anchor lives.
///
/// Every file operation picks the longest anchor that its path starts with and resolves the rest
/// as if that folder were the root, so neither ".." nor a link can lead out of it. With no anchor
/// for "/", nothing else exists. An anchor shows in no folder's listing. A later anchor at the
/// same path hides the earlier one.
class Anchor {
public:
    enum class Access { ReadWrite, ReadOnly };

    static Result<Anchor> create(const Path& path, const HostPath& folder,
                                 Access access = Access::ReadWrite);
    /// Confines a folder that can already be reached, such as one backup among many on a disk.
    static Result<Anchor> confine(const Path& folder, Access access = Access::ReadWrite);

    Anchor(Anchor&&) noexcept = default;
    Anchor& operator=(Anchor&& other) noexcept;
    ~Anchor();

    /// With its trailing "/".
    const Path& path() const;

    struct Entry;

private:
    explicit Anchor(std::shared_ptr<const Entry> entry);

    std::shared_ptr<const Entry> m_entry;
};

/// The path of the anchor that holds `path`.
Result<Path> anchorOf(const Path& path);

/// Where the host sees an item, for handing to a tool or a library. Links on the way are resolved
/// inside the anchor; the item itself need not exist.
Result<HostPath> hostPath(const Path& path);

} // namespace portavo::files
