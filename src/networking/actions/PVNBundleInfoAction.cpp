/*
 * Packs the bundle paths into the request as binary values, in the order given.
 */
#include "networking/actions/PVNBundleInfoAction.h"

namespace portavo {

Value PVNBundleInfoAction::request() const {
    Array paths;
    for (const Path& path : m_paths)
        paths.emplace_back(Data{path.string()});
    return Dictionary{{"Paths", std::move(paths)}};
}

} // namespace portavo
