/*
 * Serves one stream per call and blocks the calling thread until the chosen action ends. Outcomes
 * reach the test as lines through m_tell; echo and the measurement tell nothing.
 */
#include "rig/streams/TestStreamActions.h"

#include "networking/session/PVNLinkMeasurement.h"
#include "platform/base/Format.h"

#include <charconv>
#include <thread>

namespace portavo::test {

void TestStreamActions::handleStream(PVNStream& stream) {
    switch (stream.actionID()) {
    case echo:
        while (auto message = stream.receive())
            if (!stream.send(*message))
                return;
        return;
    case flood: {
        auto request = stream.receive();
        std::size_t count = 0;
        // A failed receive or a text that is no number leaves the count at 0, so "flood done" is
        // told with nothing sent.
        if (request)
            std::from_chars(request->data(), request->data() + request->size(), count);
        const std::string chunk(PVNStream::preferredMessageSize, 'f');
        for (std::size_t index = 0; index < count; ++index)
            if (!stream.send(chunk))
                return;
        m_tell("flood done");
        return;
    }
    case stall:
        m_tell("stalled");
        while (stream.isOpen())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_tell("stall ended");
        return;
    case hold: {
        auto message = stream.receive();
        while (message)
            message = stream.receive();
        // The loop ends only on a failed receive, so there is an error to read.
        m_tell(fmt::format("hold ended {}", message.error().code()));
        return;
    }
    default:
        if (stream.actionID() == PVNLinkMeasurement::actionID)
            PVNLinkMeasurement::serve(stream);
        return;
    }
}

} // namespace portavo::test
