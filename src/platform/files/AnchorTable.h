#pragma once

#include "platform/files/Anchor.h"
#include "platform/files/Resolve.h"

// Private to this folder.

namespace portavo::files {

struct Anchor::Entry {
    Path path;
    FileDescriptor folder;
    Access access;
    /// Made by confine() of a folder that was reachable already.
    bool isConfinement = false;
};

/// A path, split into its anchor and the rest.
struct Anchored {
    std::shared_ptr<const Anchor::Entry> anchor;
    Path rest;
};

Result<Anchored> findAnchor(const Path& path, Intent intent);
/// The same, passing over a confinement of exactly that path, through which a folder would be
/// confined again as it was when that one was made.
Result<Anchored> findAnchorToConfine(const Path& path);
/// Opens what the path names below its anchor.
Result<FileDescriptor> resolve(const Anchored& start, Intent intent);

} // namespace portavo::files
