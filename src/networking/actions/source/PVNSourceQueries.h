#pragma once

#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Resolve.h"

#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// The source's answers to the questions about its files: the request types of the legacy
/// pathing action, and the path and bundle information actions. Paths in answers are spelt as
/// the peer spelt them. It only reads. Thread-safe.
class PVNSourceQueries {
public:
    explicit PVNSourceQueries(const PVNSourceRoot& root) : m_root(root) {}

    /// None for an unknown request type.
    std::optional<Value> answer(std::string_view operation, const std::vector<std::string>& paths,
                                const std::vector<std::string>& omitPaths) const;
    /// By file URL; a missing path has no entry. The resource type is always there.
    Dictionary pathInfo(const std::vector<std::string>& paths,
                        const std::vector<std::string>& keys) const;
    /// Only the paths that are bundles have an entry.
    Dictionary bundleInfo(const std::vector<std::string>& paths) const;

private:
    struct Found {
        files::Place place;
        files::Status status;
        /// With every link resolved, where they were followed.
        Path path;
    };
    /// The item that the peer's path leads to, unless what was found is withheld. The last link
    /// is followed only where asked.
    std::optional<Found> find(const PVNSourceRoot::Withholding& withholding,
                              const std::string& path, bool followingLink) const;
    std::vector<std::string> children(const std::string& path,
                                      const std::vector<std::string>& omitPaths, bool onlyFolders,
                                      bool excludingSystemPaths) const;
    Dictionary itemAttributes(const std::vector<std::string>& paths) const;
    std::uint64_t treeSize(const std::vector<std::string>& paths) const;
    Dictionary crcs(const std::vector<std::string>& paths) const;
    Dictionary bundles(const std::vector<std::string>& paths, bool legacy) const;

    const PVNSourceRoot& m_root;
};

} // namespace portavo
