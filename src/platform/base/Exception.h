#pragma once

#include <stdexcept>
#include <string>

namespace portavo {

/// Thrown for misuse and broken invariants. A failure that a caller should expect is an Error.
class Exception : public std::runtime_error {
public:
    Exception(std::string name, const std::string& reason)
        : std::runtime_error(reason), m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }
    std::string reason() const { return what(); }
    std::string description() const { return what(); }

private:
    std::string m_name;
};

} // namespace portavo
