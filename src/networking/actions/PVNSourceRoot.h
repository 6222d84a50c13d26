#pragma once

#include "platform/files/Files.h"
#include "platform/files/Path.h"

#include <optional>

namespace portavo {

/// The system that a source serves, and how the paths that its peer names map into it. Nothing
/// that a peer names lies outside the root, and nothing of the platform's own state is served.
/// Thread-safe.
class PVNSourceRoot {
public:
    /// A system from 10.15 on keeps its data below this; the peer asks for it there.
    static constexpr std::string_view dataVolumePrefix = "/System/Volumes/Data/";
    /// The platform's own state, below the root: this computer's network key and the peers that
    /// it trusts, authorizations, stored credentials, and what else belongs to this one computer.
    /// No migration takes any of it, so none of it is served.
    static constexpr std::string_view withheldFolder = "/private/var/db/platform/";

    /// The withheld folder as it stands now, for one request's paths.
    struct Withholding {
        /// With every link resolved; none where there is no such folder.
        std::optional<Path> folder;
        /// For walks to leave out with everything in it.
        std::optional<files::Identity> identity;

        /// Whether an item of this computer is the folder or lies in it, however it is spelt:
        /// by links on the way, or by being a link there itself.
        bool covers(const Path& item) const;
    };

    explicit PVNSourceRoot(Path root) : m_root(std::move(root)) {}

    const Path& root() const { return m_root; }
    /// The item of this computer that the peer means. ".." and links in the spelling stay below
    /// the root, and the data volume's prefix is the root itself.
    Path pathOf(const Path& requested) const;
    Withholding withholding() const;

private:
    Path m_root;
};

} // namespace portavo
