#pragma once

#include "networking/actions/PVNResultAction.h"

#include <vector>

namespace portavo {

/// Asks for the facts of bundles of the source. The result maps each path that is a bundle to
/// its bundle information dictionary.
class PVNBundleInfoAction final : public PVNResultAction {
public:
    explicit PVNBundleInfoAction(std::vector<Path> bundlePaths) : m_paths(std::move(bundlePaths)) {}

    PVNActionID actionID() const override { return PVNActionID::BundleInfo; }

protected:
    Value request() const override;

private:
    const std::vector<Path> m_paths;
};

} // namespace portavo
