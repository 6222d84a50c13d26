#pragma once

#include <cstdint>

namespace portavo {

/// Every step of a run finishes one phase before any begins the next.
enum class PVStepPhase : std::uint64_t {
    Unknown = 0,
    PreProcess = 1,
    Process = 2,
    /// Before the staged tree is moved into place.
    PreShove = 3,
    PostProcess = 4,
};

} // namespace portavo
