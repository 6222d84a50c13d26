#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <cstdint>

namespace portavo {

class PVNStreamMultiplexer;

/// How fast a link carries data: the connecting end asks for some megabytes on a stream of its
/// own and times them. Thread-safe.
namespace PVNLinkMeasurement {

/// The stream's action number; no action of the source has it.
inline constexpr std::uint32_t actionID = 0x4d454153;
/// What one measurement moves, and the most that a peer may ask for.
inline constexpr std::uint64_t sampleBytes = 4 << 20;
inline constexpr std::uint64_t maximumBytes = 64 << 20;
/// A link that takes longer for one sample is too slow to count, or the peer does not measure.
inline constexpr Seconds timeLimit = 10s;

/// The serving end: sends what was asked for.
void serve(PVNStream& stream);
/// In MiB per second.
Result<double> measure(PVNStreamMultiplexer& link, std::uint64_t bytes = sampleBytes);

} // namespace PVNLinkMeasurement

} // namespace portavo
