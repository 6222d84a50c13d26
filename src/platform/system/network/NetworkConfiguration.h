#pragma once

#include "platform/base/Result.h"
#include "platform/base/Service.h"
#include "platform/files/Path.h"

#include <vector>

namespace portavo {

/// Where a system keeps its network preferences, the same below every root.
inline constexpr std::string_view networkConfigurationFolder =
    "/Library/Preferences/SystemConfiguration/";

/// The platform's own migration of network preferences from one system root to another.
/// Thread-safe.
class NetworkConfiguration : public Service<NetworkConfiguration> {
public:
    static std::shared_ptr<NetworkConfiguration> createDefault();

    /// The files that migrate() carries, as a running system names them.
    virtual std::vector<Path> migrationPaths() const = 0;
    /// Replaces, below `targetRoot`, each of those files that `sourceRoot` has; the others stay.
    /// Both are paths of this computer. Each file is replaced in one step. Answers the first
    /// failure, after trying the rest.
    virtual Result<void> migrate(const Path& sourceRoot, const Path& targetRoot) const = 0;
};

} // namespace portavo
