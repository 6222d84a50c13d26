#pragma once

#include <optional>
#include <string>

namespace portavo {

/// The manager's verdict on a would-be source.
struct PVValidation {
    bool isValid = false;
    /// A text for the user. What holds no system at all is rejected without one.
    std::optional<std::string> rejectionReason;
    /// A backed-up volume that has accounts and their files, but no operating system.
    bool isLite = false;

    explicit operator bool() const { return isValid; }
};

/// The first three "."-separated components of a version, as far as it has them.
struct PVVersionComponents {
    std::optional<std::string> major;
    std::optional<std::string> minor;
    std::optional<std::string> secondMinor;
};

} // namespace portavo
