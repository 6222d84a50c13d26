#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace portavo {

/// Thrown for misuse and broken invariants. A failure that a caller should expect is an Error.
class Exception : public std::runtime_error {
public:
    Exception(std::string name, const std::string& reason);
    /// One of the standard library's is named after its type, and its stack is the caller's.
    static Exception from(const std::exception& exception);

    const std::string& name() const { return m_name; }
    std::string reason() const { return what(); }
    std::string description() const { return what(); }
    /// Where it was made, innermost call first.
    std::vector<std::string> callStackSymbols() const;

private:
    std::string m_name;
    std::vector<void*> m_callStack;
};

} // namespace portavo
