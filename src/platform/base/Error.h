#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace portavo {

class Value;
using Dictionary = std::map<std::string, Value, std::less<>>;

/// The domain of errors whose code is an errno.
inline constexpr std::string_view posixErrorDomain = "POSIXErrorDomain";
/// The domain of the platform layer's own failures, which have PlatformError codes.
inline constexpr std::string_view platformErrorDomain = "PlatformErrorDomain";

enum class PlatformError {
    Malformed = 1001,   ///< Bytes that are not what their format demands.
    NotAllowed = 1002,  ///< Well-formed, but refused.
    Unavailable = 1003, ///< A service that this computer does not have.
    TimedOut = 1004,
    Failed = 1005,
};

/// A failure as a value. It never changes and is cheap to copy.
class Error {
public:
    /// The key of message() in the user information.
    static constexpr std::string_view messageKey = "LocalizedDescription";

    Error(std::string_view domain, std::int64_t code, std::string message = {});
    template <typename Code>
        requires std::is_enum_v<Code>
    Error(std::string_view domain, Code code, std::string message = {})
        : Error(domain, static_cast<std::int64_t>(code), std::move(message)) {}
    Error(PlatformError code, std::string message);

    /// `context` says what was being done, as in "open /Users/anna".
    static Error posix(int number, std::string_view context = {});

    const std::string& domain() const;
    std::int64_t code() const;
    const Dictionary& userInfo() const;
    /// Null if there is none.
    const Error* underlying() const;

    /// The sentence for a person; a general one if the error was given none.
    std::string message() const;
    /// Everything, for the log.
    std::string description() const;

    template <typename Code>
    bool is(std::string_view otherDomain, Code otherCode) const {
        return code() == static_cast<std::int64_t>(otherCode) && domain() == otherDomain;
    }
    bool is(PlatformError otherCode) const { return is(platformErrorDomain, otherCode); }
    bool isPosix(int number) const { return is(posixErrorDomain, number); }

    [[nodiscard]] Error with(std::string_view key, Value value) const;
    [[nodiscard]] Error withUserInfo(Dictionary userInfo) const;
    [[nodiscard]] Error causedBy(Error underlying) const;

    bool operator==(const Error& other) const;

private:
    struct Details;
    explicit Error(Details details);

    std::shared_ptr<const Details> m_details;
};

} // namespace portavo
