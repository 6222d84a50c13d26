#pragma once

#include "platform/files/Files.h"

#include <memory>

namespace portavo::files {

/// Walks a tree depth first, each folder's names in bytewise order. It works relative to
/// descriptors, so depth is no obstacle, and it never follows a link, not even one that is swapped
/// in meanwhile. The top item is visited too.
///
///     Walker walker(top);
///     while (const Walker::Entry* entry = walker.next()) { ... }
///
/// For one thread at a time.
class Walker {
public:
    enum class Visit {
        /// Anything but a folder.
        Item,
        EnterFolder,
        /// Comes for every folder that was entered, also a skipped or unreadable one.
        LeaveFolder,
    };

    struct Entry {
        Visit visit = Visit::Item;
        /// Begins with the top path as given. A folder's ends in "/".
        Path path;
        std::string name;
        /// 0 for the top item.
        std::size_t depth = 0;
        Status status;
        /// On an Item: it could not be examined and has no status. On LeaveFolder: the folder
        /// could not be read.
        std::optional<Error> error;
    };

    struct Options {
        /// Otherwise a mount below the top is entered and left with nothing in between.
        bool crossMounts = false;
        /// The top is found by the rule for writing, which the changing operations below need.
        bool forWriting = false;
    };

    explicit Walker(const Path& top);
    Walker(const Path& top, Options options);
    Walker(Walker&&) noexcept;
    Walker& operator=(Walker&&) noexcept;
    ~Walker();

    /// Null at the end. The entry is valid until the next call.
    const Entry* next();
    /// After EnterFolder: makes its LeaveFolder the next entry.
    void skipContents();

    // Change the current entry, through its folder's descriptor.
    Result<void> setOwner(Owner owner);
    /// A link is left as it is.
    Result<void> setMode(unsigned mode);
    /// An item, or an emptied folder on leaving it.
    Result<void> remove();

    /// The open folder that holds the current entry, for system calls of the platform layer.
    int folderDescriptor() const;

private:
    class Implementation;
    std::unique_ptr<Implementation> m_implementation;
};

} // namespace portavo::files
