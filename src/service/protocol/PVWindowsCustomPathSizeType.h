#pragma once

#include <cstdint>

namespace portavo {

/// The kinds of managed path, by where one lies on the PC and where it goes on this computer.
enum class PVWindowsCustomPathSizeType : std::uint64_t {
    // Sized for each user of the PC.
    UserToUser = 0,
    UserToSystem = 1,
    // Sized once.
    SystemToSystem = 2,
    SystemToUser = 3,
};

} // namespace portavo
