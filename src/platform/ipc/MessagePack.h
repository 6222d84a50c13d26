#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"

/// Every kind of Value as MessagePack; docs/messages.md says how. Thread-safe.
namespace portavo::messagePack {

/// What bytes from another process or computer may cost.
struct Limits {
    std::size_t size = std::size_t{64} << 20;
    /// Of collections within collections.
    std::size_t depth = 64;
    /// One byte can stand for a value, which takes far more than that in memory.
    std::size_t values = std::size_t{1} << 20;
};

std::string encode(const Value& value);
/// Appends to `bytes`.
void encode(const Value& value, std::string& bytes);

/// The bytes must be exactly one value within the limits, else PlatformError::Malformed. An
/// Object is only data here: whoever makes something of it checks its class.
Result<Value> decode(std::string_view bytes, const Limits& limits = {});

} // namespace portavo::messagePack
