#pragma once

#include "platform/files/Files.h"
#include "platform/files/Path.h"
#include "platform/packages/Bundle.h"

#include <map>
#include <optional>
#include <set>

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
    /// What the peer is told when it names something withheld.
    static constexpr std::string_view withheldRefusal = "This computer's own state is not served";

    /// The withheld folder as it stands now, for one request. It judges what was opened, never how
    /// it was spelt: by identity, so that links, "..", second names of its files, a mount of the
    /// folder itself and the case of letters on the way make no difference, and a swap between a
    /// look and an open cannot pass it by. What root places elsewhere is not caught: a mount of a
    /// folder or file inside it, whose climb leaves it, or a copy of one of its files. For one
    /// thread.
    class Withholding {
    public:
        /// Withholds nothing.
        Withholding() = default;

        /// Whether an item that was found in an open folder (its place, or the item itself where
        /// the place names it as ".") is withheld: the folder itself, anything in it, or another
        /// name of a file in it. Climbs the open folder's parents, once for each folder met.
        bool holds(int folder, const files::Status& item) const;
        /// Whether an open folder is the withheld one or lies in it.
        bool holdsFolder(int folder) const;

        // For walks, which meet every folder on the way themselves: no system call, except the
        // first time a file with several links comes.
        bool isWithheldFolder(const files::Status& item) const {
            return m_folder && item.isFolder() && item.identity == *m_folder;
        }
        bool isWithheldFile(const files::Status& item) const {
            return m_folder && !item.isFolder() && item.linkCount > 1 &&
                   linkedFiles().contains(item.identity);
        }
        /// Whether this folder holds the withheld one, which its listing then leaves out.
        bool isAroundWithheld(const files::Status& folder) const {
            return m_parent && folder.identity == *m_parent;
        }

    private:
        friend class PVNSourceRoot;

        const std::set<files::Identity>& linkedFiles() const;

        std::optional<files::Identity> m_folder;
        std::optional<files::Identity> m_parent;
        /// Where a climb stops.
        std::optional<files::Identity> m_root;
        /// For finding the files in it that have other names.
        Path m_path;
        mutable std::optional<std::set<files::Identity>> m_linkedFiles;
        /// Of the folders that climbs met: whether each is withheld.
        mutable std::map<files::Identity, bool> m_verdicts;
    };

    explicit PVNSourceRoot(Path root) : m_root(std::move(root)) {}

    const Path& root() const { return m_root; }
    /// The item of this computer that the peer means. ".." and links in the spelling stay below
    /// the root, and the data volume's prefix is the root itself.
    Path pathOf(const Path& requested) const;
    Withholding withholding() const;

    /// The bundle at `local`, with its "Info.plist" read as a peer may have it: the file itself,
    /// never what a link in its place leads to, and nothing withheld. None unless it is a bundle.
    static std::optional<packages::Bundle> openBundle(const Path& local,
                                                      const Withholding& withholding);

private:
    Path m_root;
};

} // namespace portavo
