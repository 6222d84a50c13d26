#pragma once

#include <cstdint>

namespace portavo {

enum class PVEngineState : std::uint64_t {
    /// No request; the manager may hand over the next one.
    Idle = 0,
    /// A request was accepted and waits for its systems, or for a restart.
    Starting = 1,
    /// A system has become invalid, and the run pauses until it is back.
    Suspending = 2,
    Running = 3,
    /// A stop was requested.
    Canceling = 4,
    /// The request waits for the assistant's acknowledgement, or needs a restart first.
    Done = 5,
};

} // namespace portavo
