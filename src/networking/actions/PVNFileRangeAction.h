#pragma once

#include "networking/actions/PVNAction.h"
#include "platform/files/Path.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace portavo {

/// A range of a large file that a copy announced without its data: the source sends its bytes on
/// a stream of their own, often over another link than the copy's, so that several ranges travel
/// at once. The bytes go to the sink in order, as they come; a send again asks only for what has
/// not come yet.
class PVNFileRangeAction final : public PVNAction {
public:
    /// Bytes of the range from `offset` on. An error ends the send with it.
    using Sink = std::function<Result<void>(std::uint64_t offset, std::string_view bytes)>;
    /// The longest range that a source serves.
    static constexpr std::uint64_t maximumLength = std::uint64_t{1} << 30;

    /// `item` is the copy's source, as its request named it; `path` the file's, relative to the
    /// item, as its entry named it.
    PVNFileRangeAction(Path item, std::string path, std::uint64_t offset, std::uint64_t length,
                       Sink sink);

    PVNActionID actionID() const override { return PVNActionID::FileRange; }
    std::string description() const override;
    /// Of the range, the bytes that reached the sink over all sends.
    std::uint64_t received() const { return m_received; }

protected:
    Value request() const override;
    Result<void> exchange(PVNStream& stream) override;

private:
    const Path m_item;
    const std::string m_path;
    const std::uint64_t m_offset;
    const std::uint64_t m_length;
    const Sink m_sink;
    std::atomic<std::uint64_t> m_received = 0;
};

} // namespace portavo
