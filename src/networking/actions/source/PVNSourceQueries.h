#pragma once

#include "networking/actions/PVNSourceRoot.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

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
    /// Where the peer's path leads, unless it is withheld.
    std::optional<Path> servedPathOf(const PVNSourceRoot::Withholding& withholding,
                                     const std::string& path) const;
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
