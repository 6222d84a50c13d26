#pragma once

#include "platform/files/Path.h"

#include <string_view>

namespace portavo::fuzz {

/// An empty "/" in a temporary host folder, made once for the whole run and removed at exit.
/// Readers of files work on it as on a computer's disk.
const HostPath& scratchRoot();

/// Writes the bytes to `file` of the scratch root, making its folders.
void put(const Path& file, std::string_view bytes);
/// Removes a folder of the scratch root and all it holds; nothing if it is missing.
void clear(const Path& folder);
/// The names in the scratch root's top folder, sorted.
std::vector<std::string> topNames();

} // namespace portavo::fuzz
