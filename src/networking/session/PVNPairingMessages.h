#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {
class PVNLink;
}

/// The control messages of pairing, on stream 0 (docs/network.md). Thread-safe.
namespace portavo::pairingMessages {

inline constexpr std::string_view hello = "Hello";
inline constexpr std::string_view confirming = "Confirming";
inline constexpr std::string_view paired = "Paired";
inline constexpr std::string_view rejected = "Rejected";

struct Message {
    std::string_view message;
    std::uint64_t version = 0;
    /// Of the secret, when one was handed over.
    std::optional<std::string> proof;
};

Result<void> send(PVNLink& link, const Message& message);
/// Garbage (a frame of another kind, a malformed or unknown message) is a PVNLinkError::Garbage.
/// The message's name points into static storage.
Result<Message> receive(PVNLink& link, std::optional<Seconds> limit);

} // namespace portavo::pairingMessages
