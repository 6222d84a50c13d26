/*
 * Packs and unpacks the messages of an action's stream, with the tag at byte 0. Values go through
 * MessagePack, while file contents have their offset in bytes 1 to 8 and raw data from byte 9.
 * receive() checks the tag and that an offset is there, so its callers can use payload(), and
 * data() of a Data message, without checking lengths again.
 */
#include "networking/actions/PVNActionMessage.h"

#include "platform/ipc/MessagePack.h"

namespace portavo {
namespace {

/// What one message of the other computer may cost when decoded.
constexpr std::size_t peerValues = std::size_t{1} << 20;

// receive() refuses a tag that is missing from this list, so a new enumerator must be added here
// too.
bool isKnown(char tag) {
    using enum PVNActionMessage::Tag;
    for (auto known : {Request, Answer, Entries, Data, Events})
        if (tag == static_cast<char>(known))
            return true;
    return false;
}

} // namespace

Result<Value> PVNActionMessage::value(std::size_t depth) const {
    return messagePack::decode(
        payload(), {.size = PVNStream::maximumMessageSize, .depth = depth, .values = peerValues});
}

Result<std::uint64_t> PVNActionMessage::dataOffset() const {
    // Nine bytes are the tag and the offset, so a message of exactly nine is valid and has empty
    // data.
    if (tag != Tag::Data || bytes.size() < 9)
        return fail(PlatformError::Malformed, "A data message without its offset");
    std::uint64_t offset = 0;
    // The highest byte comes first: six zeros and then the bytes 1 and 2 read as 1 * 256 + 2 =
    // 258.
    for (std::size_t index = 1; index < 9; ++index)
        offset = offset << 8 | static_cast<unsigned char>(bytes[index]);
    return offset;
}

Result<void> PVNActionMessage::sendValue(PVNStream& stream, Tag tag, const Value& value) {
    std::string bytes(1, static_cast<char>(tag));
    messagePack::encode(value, bytes);
    return stream.send(bytes);
}

Result<void> PVNActionMessage::sendRefusal(PVNStream& stream, std::string_view why) {
    return sendValue(stream, Tag::Answer,
                     Dictionary{{"ReturnCode", -1}, {"Refused", std::string(why)}});
}

Result<void> PVNActionMessage::sendData(PVNStream& stream, std::uint64_t offset,
                                        std::string_view data) {
    std::string buffer(dataHeadroom, '\0');
    buffer.append(data);
    return sendDataInPlace(stream, offset, buffer);
}

Result<void> PVNActionMessage::sendDataInPlace(PVNStream& stream, std::uint64_t offset,
                                               std::span<char> buffer) {
    // The buffer must hold at least dataHeadroom bytes. The first PVNStream::headroom of them are
    // left to the stream, and the tag and offset fill the nine after them.
    char* header = buffer.data() + PVNStream::headroom;
    *header++ = static_cast<char>(Tag::Data);
    for (int shift = 56; shift >= 0; shift -= 8)
        *header++ = static_cast<char>(offset >> shift & 0xff);
    return stream.sendInPlace(buffer);
}

Result<PVNActionMessage> PVNActionMessage::receive(PVNStream& stream) {
    std::string bytes = TRY(stream.receive());
    if (bytes.empty() || !isKnown(bytes.front()))
        return fail(PlatformError::Malformed, "A message of an action without a known tag");
    // Braces evaluate from left to right, so the tag is read before the string is moved away.
    PVNActionMessage message{static_cast<Tag>(bytes.front()), std::move(bytes)};
    // A data message must say where its data starts.
    if (message.tag == Tag::Data)
        if (auto offset = message.dataOffset(); !offset)
            return std::unexpected(std::move(offset).error());
    return message;
}

} // namespace portavo
