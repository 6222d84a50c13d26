#pragma once

#include "platform/files/Path.h"

// Long lists of paths as bytes: each path is followed by a NUL, the one byte that no path holds.

namespace portavo {

template <typename Paths>
std::string packPaths(const Paths& paths) {
    std::string bytes;
    for (const Path& path : paths)
        bytes.append(path.string()).push_back('\0');
    return bytes;
}

/// None if the last path is cut short.
std::optional<std::vector<Path>> unpackPaths(std::string_view bytes);

} // namespace portavo
