/*
 * Implements errors as immutable values. An Error holds only a shared pointer to constant Details,
 * so copies share one block, while with(), withUserInfo() and causedBy() build a new block and
 * leave the original alone. The message has no field of its own: it lives in the user information
 * under messageKey, so replacing that dictionary replaces the message too.
 */
#include "platform/base/Error.h"

#include "platform/base/Format.h"
#include "platform/base/values/Value.h"

#include <system_error>

namespace portavo {

struct Error::Details {
    std::string domain;
    std::int64_t code = 0;
    Dictionary userInfo;
    std::optional<Error> underlying;
    bool operator==(const Details&) const = default;
};

Error::Error(Details details) : m_details(std::make_shared<const Details>(std::move(details))) {}

// An empty message stores no key at all, which is what lets message() fall back to its general
// sentence.
Error::Error(std::string_view domain, std::int64_t code, std::string message)
    : Error(Details{std::string(domain), code,
                    message.empty() ? Dictionary()
                                    : Dictionary{{std::string(messageKey), std::move(message)}}}) {}

Error::Error(PlatformError code, std::string message)
    : Error(platformErrorDomain, code, std::move(message)) {}

// Number 2 with the context "open /x" reads "open /x: No such file or directory"; without a
// context only the reason remains.
Error Error::posix(int number, std::string_view context) {
    const std::string reason = std::generic_category().message(number);
    return {posixErrorDomain, number,
            context.empty() ? reason : fmt::format("{}: {}", context, reason)};
}

const std::string& Error::domain() const {
    return m_details->domain;
}

std::int64_t Error::code() const {
    return m_details->code;
}

const Dictionary& Error::userInfo() const {
    return m_details->userInfo;
}

// The pointer leads into the shared Details, so it is valid only while this error or a copy of it
// lives.
const Error* Error::underlying() const {
    return m_details->underlying ? &*m_details->underlying : nullptr;
}

std::string Error::message() const {
    if (auto message = lookUp(userInfo(), messageKey).asString())
        return *message;
    return fmt::format("The operation couldn’t be completed ({} error {}).", domain(), code());
}

std::string Error::description() const {
    std::string text = fmt::format("Error Domain={} Code={} \"{}\"", domain(), code(), message());
    Dictionary rest = userInfo();
    // The message already stands in quotes in the text, so it is cleared from this copy to keep it
    // from appearing twice.
    put(rest, messageKey, {});
    if (!rest.empty())
        text += fmt::format(" UserInfo={}", Value(std::move(rest)));
    // Formatting the cause calls its own description(), so a chain of causes prints nested.
    if (underlying())
        text += fmt::format(" Underlying=({})", *underlying());
    return text;
}

Error Error::with(std::string_view key, Value value) const {
    Dictionary changed = userInfo();
    put(changed, key, std::move(value));
    return withUserInfo(std::move(changed));
}

Error Error::withUserInfo(Dictionary userInfo) const {
    return Error(Details{domain(), code(), std::move(userInfo), m_details->underlying});
}

Error Error::causedBy(Error underlying) const {
    return Error(Details{domain(), code(), userInfo(), std::move(underlying)});
}

// Compares contents, not pointers: errors made separately are equal if domain, code, user
// information and the whole chain of causes match.
bool Error::operator==(const Error& other) const {
    return *m_details == *other.m_details;
}

} // namespace portavo
