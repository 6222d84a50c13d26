#include "sources/backups/PVBLExtensions.h"

namespace portavo {

// TODO(backups): answer for the shares that are mounted, once shares can be.
std::optional<Url> serverURLForNetworkMountPoint(const Path&) {
    return std::nullopt;
}

} // namespace portavo
