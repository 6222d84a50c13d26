#pragma once

#include "networking/PVNStream.h"

#include <functional>
#include <string_view>

namespace portavo::test {

/// The actions that a serving end of the stream tests answers, by number:
///   echo   every message comes back as it was, until the other end closes;
///   flood  reads a count, then sends that many messages of 512 KiB and tells "flood done";
///   stall  tells "stalled", never reads, and tells "stall ended" once the stream has gone;
///   hold   reads until the stream fails and tells "hold ended CODE";
/// and a link is measured as a server does.
class TestStreamActions final : public PVNStreamHandler {
public:
    enum Action : std::uint32_t { echo = 1, flood = 2, stall = 3, hold = 4 };

    explicit TestStreamActions(std::function<void(std::string_view line)> tell)
        : m_tell(std::move(tell)) {}

    void handleStream(PVNStream& stream) override;

private:
    std::function<void(std::string_view line)> m_tell;
};

} // namespace portavo::test
