#pragma once

#include "platform/files/Anchor.h"
#include "platform/files/Resolve.h"

// Private to this folder.

namespace portavo::files {

struct Anchor::Entry {
    Path path;
    FileDescriptor folder;
    Access access;
};

/// A path, split into its anchor and the rest.
struct Anchored {
    std::shared_ptr<const Anchor::Entry> anchor;
    Path rest;
};

Result<Anchored> findAnchor(const Path& path, Intent intent);

} // namespace portavo::files
