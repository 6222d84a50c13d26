#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

namespace portavo::files {

/// A free name beside an item, at which to build its replacement. Whatever stands there is
/// removed again unless it is committed.
class TemporarySibling {
public:
    explicit TemporarySibling(const Path& item);
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;
    ~TemporarySibling();

    const Path& path() const { return m_path; }

    /// Syncs the replacement and puts it in the item's place in one step, whether the item is
    /// missing, a file or a tree. After a failure the item is as it was.
    Result<void> commit();

    /// Whether a name is one of these, and so the leftover of a process that was killed.
    static bool isTemporaryName(std::string_view name);

    /// Removes the leftovers of killed writers from a folder, which its writers call as they
    /// start: nothing else ever takes them away.
    static void removeLeftoversIn(const Path& folder);

private:
    Path m_item;
    Path m_path;
};

} // namespace portavo::files
