/*
 * Measures a link by a bulk transfer on one stream: measure() asks for a number of bytes, serve()
 * sends that many zeros in chunks, and the rate follows from the time until the last one arrived.
 */
#include "networking/session/PVNLinkMeasurement.h"

#include "networking/session/PVNStreamMultiplexer.h"
#include "platform/base/queues/Clock.h"
#include "platform/base/values/Value.h"

namespace portavo::PVNLinkMeasurement {

void serve(PVNStream& stream) {
    auto request = stream.receiveValue();
    if (!request)
        return;
    const auto bytes = (*request)["Bytes"].asUnsigned().value_or(0);
    if (bytes > maximumBytes)
        return;
    const std::string chunk(PVNStream::preferredMessageSize, '\0');
    // The last chunk is cut to what is left, so the total is exactly `bytes`.
    for (std::uint64_t sent = 0; sent < bytes; sent += chunk.size())
        if (!stream.send(std::string_view(chunk).substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - sent)))))
            return;
}

Result<double> measure(PVNStreamMultiplexer& link, std::uint64_t bytes) {
    auto stream = TRY(link.open(actionID));
    const auto started = Clock::now();
    TRY(stream->sendValue(Value(Dictionary{{"Bytes", Value(bytes)}})));
    std::uint64_t received = 0;
    // One deadline for the whole transfer, not for each message.
    const auto deadline = started + timeLimit;
    while (received < bytes) {
        const auto left = deadline - Clock::now();
        if (left <= Seconds(0) || !stream->waitForMessage(left))
            return fail(PlatformError::TimedOut, "The peer did not answer the measurement");
        received += TRY(stream->receive()).size();
    }
    // The time includes the request's way to the peer. The floor prevents a division by zero; 4
    // MiB in 0.5 s gives 8.
    const double seconds = std::max(Clock::since(started).count(), 1e-6);
    return static_cast<double>(received) / (1 << 20) / seconds;
}

} // namespace portavo::PVNLinkMeasurement
