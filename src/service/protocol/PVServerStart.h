#pragma once

#include <optional>

namespace portavo {

class Value;

/// How an attempt to serve this computer as a source went.
struct PVServerStart {
    enum class Reason { Started = 0, EngineIsBusy = 1, AlreadyServing = 2 };

    Reason reason = Reason::Started;
    bool result() const { return reason == Reason::Started; }

    /// The dictionary {"result", "reason"}.
    Value toValue() const;
    static std::optional<PVServerStart> fromValue(const Value& value);
};

} // namespace portavo
