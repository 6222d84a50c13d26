#pragma once

#include "platform/ipc/Connection.h"

namespace portavo::ipc {

/// Calls the object that the peer exports. Thread-safe and cheap to copy.
///
///     proxy.send<&Greeter::wave>(2);
///     proxy.send<&Greeter::greet>("Anna", [](std::string greeting) { ... });
///     Result<std::string> greeting = proxy.call<&Greeter::greet>("Anna");
///
/// A call that fails or outlives its connection runs the error handler once, and never its reply.
template <typename Protocol>
class Proxy {
public:
    /// Holds the connection. With a null one, nothing is sent and every call() fails.
    explicit Proxy(std::shared_ptr<Connection> connection = nullptr,
                   Connection::ErrorHandler onError = {})
        : m_connection(std::move(connection)), m_onError(std::move(onError)) {}

    /// Never blocks. The reply or the error handler runs on the connection's queue.
    template <auto Member, typename... Arguments>
    void send(Arguments&&... arguments) const {
        if (m_connection) {
            m_connection->send(pack<Member>(std::forward<Arguments>(arguments)...),
                               Protocol::allowedClasses, m_onError);
        }
    }

    /// Takes the arguments but the reply, and waits for the reply's value, or a tuple of its
    /// values. It needs no queue, so it works on the main queue and inside a callback; callbacks
    /// sent before the reply may still be waiting. The error handler runs on the caller's thread.
    template <auto Member, typename... Arguments>
    auto call(Arguments&&... arguments) const {
        using Answer =
            typename detail::AnswerOf<typename detail::Signature<decltype(Member)>::Last>::type;
        std::optional<Answer> answer;
        Result<void> outcome =
            sendAndWait(pack<Member>(std::forward<Arguments>(arguments)..., [&](auto... values) {
                answer.emplace(std::move(values)...);
            }));
        return outcome ? Result<Answer>(std::in_place, std::move(*answer))
                       : Result<Answer>(std::unexpect, outcome.error());
    }

private:
    template <auto Member, typename... Arguments>
    static Call pack(Arguments&&... arguments) {
        static_assert(detail::isListed<Member, typename Protocol::Operations>,
                      "This is not among the protocol's operations");
        constexpr std::string_view name = detail::nameOf<Member>();
        return detail::Signature<decltype(Member)>::pack(name,
                                                         std::forward<Arguments>(arguments)...);
    }

    Result<void> sendAndWait(Call call) const {
        Result<void> outcome =
            m_connection ? m_connection->sendAndWait(std::move(call), Protocol::allowedClasses)
                         : fail(connectionErrorDomain, ConnectionError::Invalid);
        if (!outcome && m_onError)
            m_onError(outcome.error());
        return outcome;
    }

    std::shared_ptr<Connection> m_connection;
    Connection::ErrorHandler m_onError;
};

} // namespace portavo::ipc
