/*
 * Splits a packed list at its NULs and passes over empty items: "a", NUL, NUL, "b", NUL gives the
 * two paths "a" and "b".
 */
#include "platform/files/PackedPaths.h"

namespace portavo {

std::optional<std::vector<Path>> unpackPaths(std::string_view bytes) {
    std::vector<Path> paths;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        if (end == std::string_view::npos)
            return std::nullopt;
        if (end > 0)
            paths.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return paths;
}

} // namespace portavo
