#pragma once

#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <map>
#include <optional>
#include <string_view>

namespace portavo {

class PVSystem;

/// Answers, for one system, whether a path is on an incompatible-paths list of the older format:
/// a listed file matches by a known CRC-32 of its contents, or a listed bundle by its version.
/// Prepare it on one thread; afterwards any thread may ask.
class PVMigrationIncompatibleApplicationsList {
public:
    /// Lists are looked for in `resourceFolder`, by default Portavo's own resources.
    explicit PVMigrationIncompatibleApplicationsList(std::optional<Path> resourceFolder = {});

    /// False if the list cannot be read; every path is then compatible.
    bool prepareIncompatibleApplicationsList(std::string_view listName, const PVSystem& system);
    /// `path` as the list writes it, or with a user's home folder in place of its "~".
    bool isPathInIncompatibleApplicationsList(const Path& path) const;

    std::optional<Dictionary> loadPlist(std::string_view listName) const;

private:
    std::optional<Path> m_resourceFolder;
    /// Each listed path, also each user's form of a "~" path, with the entry that names it.
    std::map<Path, Dictionary> m_iaList;
    Path m_systemRootPath;
};

} // namespace portavo
