/*
 * Turns pairing messages into MessagePack dictionaries on stream 0 and back. send() and receive()
 * share the keys Message, Version and Proof, so a change on one side needs the same on the other.
 */
#include "networking/session/PVNPairingMessages.h"

#include "networking/session/PVNLink.h"
#include "platform/base/values/Value.h"
#include "platform/ipc/MessagePack.h"

#include <array>

namespace portavo::pairingMessages {

namespace {

constexpr std::array known{hello, confirming, paired, rejected};

Error garbage(std::string message) {
    return Error(PVNLinkErrorDomain, PVNLinkError::Garbage, std::move(message));
}

} // namespace

Result<void> send(PVNLink& link, const Message& message) {
    Dictionary fields{{"Message", Value(message.message)}, {"Version", Value(message.version)}};
    if (message.proof)
        fields.emplace("Proof", Value(Data{*message.proof}));
    return link.send({.stream = 0,
                      .type = PVNLink::FrameType::Control,
                      .payload = messagePack::encode(Value(std::move(fields)))});
}

Result<Message> receive(PVNLink& link, std::optional<Seconds> limit) {
    auto frame = TRY(link.receive(limit));
    if (frame.stream != 0 || frame.type != PVNLink::FrameType::Control)
        return fail(garbage("A frame outside pairing before the peer was paired"));
    // The peer is not paired yet, so size, nesting and number of values are all bounded for the
    // decoder.
    auto decoded = messagePack::decode(
        frame.payload, {.size = PVNLink::maximumPairingPayload, .depth = 2, .values = 16});
    if (!decoded || !decoded->is(Value::Kind::Dictionary))
        return fail(garbage("A malformed pairing message"));
    const auto name = (*decoded)["Message"].asString();
    Message message;
    // Keeps the matching constant rather than the received text, which goes with the decoded value
    // while Message holds only a view.
    for (std::string_view candidate : known)
        if (name && *name == candidate)
            message.message = candidate;
    if (message.message.empty())
        return fail(garbage("An unknown pairing message"));
    // A version that does not read as an unsigned number counts as 0, not as garbage.
    message.version = (*decoded)["Version"].asUnsigned().value_or(0);
    if (auto proof = (*decoded)["Proof"].asData())
        message.proof = proof->bytes;
    return message;
}

} // namespace portavo::pairingMessages
