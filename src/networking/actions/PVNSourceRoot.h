#pragma once

#include "platform/files/Path.h"

namespace portavo {

/// The system that a source serves, and how the paths that its peer names map into it. Nothing
/// that a peer names lies outside the root. Thread-safe.
class PVNSourceRoot {
public:
    /// A system from 10.15 on keeps its data below this; the peer asks for it there.
    static constexpr std::string_view dataVolumePrefix = "/System/Volumes/Data/";

    explicit PVNSourceRoot(Path root) : m_root(std::move(root)) {}

    const Path& root() const { return m_root; }
    /// The item of this computer that the peer means. ".." and links in the spelling stay below
    /// the root, and the data volume's prefix is the root itself.
    Path pathOf(const Path& requested) const;

private:
    Path m_root;
};

} // namespace portavo
