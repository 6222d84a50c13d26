#pragma once

#include "platform/base/queues/Queue.h"
#include "platform/files/Path.h"
#include "utils/PVSizeAndCount.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace portavo {

class PVSystem;
class PVSystem_Daemon;
class PVUser;

/// Sizes the homes of one system's users, and keeps the results in a cache on that system so that
/// a home is sized again only when something in it has changed.
///
/// Any thread may call it; callers take turns and are blocked until their sizes are known.
class PVPathsUserHomeSizer {
public:
    /// Gets the totals so far, after each user. It must not call the sizer.
    using ProgressBlock = std::function<void(PVSizeAndCount totals)>;
    /// With `needsRecalculation`, the totals lack the homes that would have had to be sized.
    using CompletionBlock = std::function<void(PVSizeAndCount totals, bool needsRecalculation)>;

    /// Keeps its cache on the system's path as it is now, which must be there.
    explicit PVPathsUserHomeSizer(const PVSystem_Daemon& system);

    const Path& cacheLocation() const { return m_cacheLocation; }

    PVSizeAndCount sizeAndCountForUser(const PVUser& user) const;
    /// Either block may be empty. The completion block has been called when this returns.
    void sizeUsers(const std::vector<std::shared_ptr<PVUser>>& users, bool recalculationPermitted,
                   const ProgressBlock& progress, const CompletionBlock& completion) const;
    /// Without the cache.
    PVSizeAndCount calculateSizeAndCount(const PVUser& user) const;

private:
    /// Where the users' home paths start, asked at each call: on a split system the homes lie on
    /// the data volume, which may be mounted after the sizer was made.
    std::optional<Path> homeRoot() const;
    std::optional<Path> homeOf(const PVUser& user) const;

    std::weak_ptr<const PVSystem> m_system;
    Path m_root;
    Path m_cacheLocation;
    Queue m_cacheQueue;
};

} // namespace portavo
