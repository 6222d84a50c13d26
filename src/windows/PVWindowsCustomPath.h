#pragma once

#include "platform/files/Path.h"

#include <cstdint>
#include <optional>
#include <string>

namespace portavo {

class PVWindowsUser_Daemon;

/// One place on the PC that the administrator's managed settings ask to be copied to a place on
/// this computer, for each PC user or once.
struct PVWindowsCustomPath {
    /// The name of the Exception that windowsPathForUser() throws.
    static constexpr std::string_view exceptionName = "PVWindowsCustomPathException";

    /// windowsPath lies in each PC user's home.
    bool windowsPathRelativeToUserHome = false;
    /// dralPath lies in each new user's home.
    bool dralPathRelativeToUserHome = false;
    /// Absolute, or relative to a PC home, then starting with the separator: "\AppData\Tool".
    std::string windowsPath;
    /// Absolute, or relative to a home on this computer.
    Path dralPath;
    /// The bytes that the analysis found.
    std::uint64_t size = 0;

    /// The data goes into every new user's home.
    bool isPerUser() const { return dralPathRelativeToUserHome; }
    /// "Custom Path … (user home|system) to … (user home|system)".
    std::string description() const;
    /// The user's PC home followed by windowsPath, as they stand; none if the user has no home on
    /// the PC. Throws Exception for a path that is not relative to a PC home.
    std::optional<std::string> windowsPathForUser(const PVWindowsUser_Daemon& user) const;

    bool operator==(const PVWindowsCustomPath&) const = default;
};

} // namespace portavo
