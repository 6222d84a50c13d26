#pragma once

#include "networking/PVNStream.h"
#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace portavo {

/// One message of an action's stream: a tag byte, then a MessagePack value or, for file contents,
/// an offset and raw bytes. docs/network.md lists the tags.
struct PVNActionMessage {
    enum class Tag : char {
        /// The target's request, the first message of every stream.
        Request = 'Q',
        /// The source's last word on a request.
        Answer = 'A',
        /// A batch of entries of a copy.
        Entries = 'E',
        /// Contents of the file of the entry before: eight bytes of offset, then the bytes.
        Data = 'D',
        /// A batch of events of a walk.
        Events = 'V',
    };

    /// How deep a value of the other computer may nest, unless an action allows more.
    static constexpr std::size_t peerDepth = 8;

    Tag tag = Tag::Answer;
    std::string bytes;

    /// What follows the tag.
    std::string_view payload() const { return std::string_view(bytes).substr(1); }
    /// The payload as one value, decoded within the limits for data from the other computer.
    Result<Value> value(std::size_t depth = peerDepth) const;
    /// Of a Data message.
    Result<std::uint64_t> dataOffset() const;
    std::string_view data() const { return std::string_view(bytes).substr(9); }

    static Result<void> sendValue(PVNStream& stream, Tag tag, const Value& value);
    /// The answer that refuses a request, and says why.
    static Result<void> sendRefusal(PVNStream& stream, std::string_view why);
    /// A Data message.
    static Result<void> sendData(PVNStream& stream, std::uint64_t offset, std::string_view bytes);
    /// Of a buffer for sendDataInPlace() in front of the data.
    static constexpr std::size_t dataHeadroom = PVNStream::headroom + 9;
    /// A Data message of what follows the first dataHeadroom bytes of `buffer`, which are
    /// overwritten: the data is not copied on its way to the link.
    static Result<void> sendDataInPlace(PVNStream& stream, std::uint64_t offset,
                                        std::span<char> buffer);
    /// A message that is too short for its tag is a PlatformError::Malformed.
    static Result<PVNActionMessage> receive(PVNStream& stream);
};

} // namespace portavo
