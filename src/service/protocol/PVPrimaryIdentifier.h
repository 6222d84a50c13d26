#pragma once

#include "platform/base/text/Url.h"

#include <optional>
#include <string>
#include <variant>

namespace portavo {

class Value;

/// A system's key in every table: a string (a volume's UUID) for some kinds, a URL for others.
/// A string never equals a URL.
class PVPrimaryIdentifier {
public:
    PVPrimaryIdentifier(std::string string) : m_value(std::move(string)) {}
    PVPrimaryIdentifier(const char* string) : m_value(std::string(string)) {}
    PVPrimaryIdentifier(Url url) : m_value(std::move(url)) {}
    /// As a file URL.
    explicit PVPrimaryIdentifier(Path path) : m_value(Url::fromPath(std::move(path))) {}

    // Null unless it is of that form.
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    const Url* url() const { return std::get_if<Url>(&m_value); }

    Value toValue() const;
    static std::optional<PVPrimaryIdentifier> fromValue(const Value& value);

    std::string description() const;
    auto operator<=>(const PVPrimaryIdentifier&) const = default;

private:
    std::variant<std::string, Url> m_value;
};

} // namespace portavo
