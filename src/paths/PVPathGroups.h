#pragma once

#include "paths/PVPaths.h"

namespace portavo {

class PVCopyEngineFileCopier;

/// Turns the categories of a pather's classification into the groupings that a person chooses from.
/// A number that names no grouping has no paths and no size.
///
/// Thread-safe. All but the preliminary figures and sizeOfGrouping() wait for the classification.
class PVPathGroups {
public:
    PVPathGroups() = delete;

    static PathSet coalescedPathsForGrouping(PVPathGrouping grouping, PVPaths& pather);
    static PVSizeAndCount sizeAndCountOfGrouping(PVPathGrouping grouping, PVPaths& pather);
    /// Returns at once. On the main queue, calls `callback`, or else `failure` if the walk failed
    /// or the pather was cancelled.
    static void sizeOfGrouping(PVPathGrouping grouping, PVPaths& pather,
                               std::function<void(PVSizeAndCount)> callback,
                               std::function<void(const Error&)> failure = {});

    /// One for each coalesced path. Fails if there is no classification or the source has gone.
    static Result<std::vector<std::shared_ptr<PVCopyEngineFileCopier>>>
    copiersForGrouping(PVPathGrouping grouping, PVPaths& pather);

    static std::uint64_t preliminarySizeOfGrouping(PVPathGrouping grouping, const PVPaths& pather);
    static std::uint64_t preliminaryCountForGrouping(PVPathGrouping grouping,
                                                     const PVPaths& pather);
    static void
    updatePreliminaryGroupSizeDelegates(const PVPaths::PathGroupSizeDelegates& delegates,
                                        const PVPaths& pather);

    /// Always empty.
    static PathSet applicationGroupBundlesToLocalize(const PVPaths& pather);
};

} // namespace portavo
