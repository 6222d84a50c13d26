#pragma once

#include <string>
#include <string_view>

namespace portavo::standardFolders {

/// The name to show for a standard folder of a home, such as "Downloads". Linux names no
/// folders for display, so every name shows as it stands. Thread-safe.
std::string displayName(std::string_view folderName);

} // namespace portavo::standardFolders
