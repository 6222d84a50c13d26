#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace portavo {

/// What the classification sorts a source's files into. From Library on, a category holds the user
/// data that is met below one folder.
enum class PVPathCategory {
    System,
    Printers,
    Library,
    Slash,
    Applications,
    LibraryPreferences,
    LibraryPreferencesDirectoryService,
    SystemLibraryPrivateFrameworks,
    Server,
    LegacyServer,
    IncompatibleApps,
};

inline constexpr std::size_t pathCategoryCount = 11;

constexpr std::string_view nameOf(PVPathCategory category) {
    constexpr std::array<std::string_view, pathCategoryCount> names{
        "System",
        "Printers",
        "Library",
        "Slash",
        "Applications",
        "LibraryPreferences",
        "LibraryPreferencesDirectoryService",
        "SystemLibraryPrivateFrameworks",
        "Server",
        "LegacyServer",
        "IncompatibleApps"};
    return names[static_cast<std::size_t>(category)];
}

} // namespace portavo
