#pragma once

#include "platform/base/values/Coding.h"
#include "platform/ipc/Protocol.h"

#include <tuple>

// Between typed calls and their values. Only Connection.h and Proxy.h use this.

namespace portavo::ipc {

using ReplyHandler = std::function<void(const Array& values)>;

struct Call {
    std::string_view operation;
    Array arguments;
    /// Empty for a one-way call.
    ReplyHandler reply;
};

/// Hands out a call's parameters in turn. Throws Exception if they are not what was declared.
class CallReader {
public:
    CallReader(const Array& arguments, ReplyHandler reply)
        : m_arguments(arguments), m_reply(std::move(reply)) {}

    template <typename... Parameters>
    std::tuple<Parameters...> read() {
        std::tuple<Parameters...> parameters{take(std::type_identity<Parameters>())...};
        requireEnd();
        return parameters;
    }

private:
    template <typename T>
    T take(std::type_identity<T>) {
        return coding::decode<T>(nextArgument());
    }
    template <typename... Values>
    Reply<Values...> take(std::type_identity<Reply<Values...>>) {
        return [reply = takeReply()](const Values&... values) {
            reply(Array{coding::encode(values)...});
        };
    }

    const Value& nextArgument();
    ReplyHandler takeReply();
    void requireEnd() const;

    const Array& m_arguments;
    ReplyHandler m_reply;
    std::size_t m_position = 0;
};

/// An exported protocol without its types.
struct Interface {
    struct Operation {
        std::string_view name;
        void (*invoke)(void* object, CallReader& call);
    };

    std::span<const Operation> operations;
    ClassNames allowedClasses;
};

namespace detail {

/// The compiler's description of this function ends in "&Protocol::name]".
template <auto Member>
constexpr auto nameOf() {
    std::string_view description = __PRETTY_FUNCTION__;
    description.remove_suffix(1);
    return description.substr(description.rfind(':') + 1);
}

template <auto Member, typename List>
inline constexpr bool isListed = false;
template <auto Member, auto... Members>
inline constexpr bool isListed<Member, Operations<Members...>> =
    (std::is_same_v<Operations<Member>, Operations<Members>> || ...);

template <typename T>
void add(Call& call, const T& argument) {
    call.arguments.push_back(coding::encode(argument));
}

template <typename... Values>
void add(Call& call, const Reply<Values...>& reply) {
    call.reply = [reply](const Array& values) {
        auto answer = CallReader(values, nullptr).read<Values...>();
        if (reply)
            std::apply(reply, std::move(answer));
    };
}

/// What a reply carries: its one value, or a tuple.
template <typename Reply>
struct AnswerOf;
template <typename Single>
struct AnswerOf<Reply<Single>> : std::type_identity<Single> {};
template <typename... Values>
struct AnswerOf<Reply<Values...>> : std::type_identity<std::tuple<Values...>> {};

template <typename Member>
struct Signature;

template <typename Class, typename... Parameters>
struct Signature<void (Class::*)(Parameters...)> {
    static Call pack(std::string_view operation, const std::decay_t<Parameters>&... arguments) {
        Call call{.operation = operation};
        (add(call, arguments), ...);
        return call;
    }

    template <typename Protocol, void (Class::*Member)(Parameters...)>
    static void invoke(void* object, CallReader& call) {
        std::apply(
            [&](auto&&... arguments) {
                (static_cast<Protocol*>(object)->*Member)(std::move(arguments)...);
            },
            call.read<std::decay_t<Parameters>...>());
    }

    /// The last parameter, or void.
    using Last =
        std::decay_t<std::tuple_element_t<sizeof...(Parameters), std::tuple<void, Parameters...>>>;
};

template <typename Protocol, auto... Members>
Interface interfaceOf(Operations<Members...>) {
    static constexpr Interface::Operation operations[] = {
        {nameOf<Members>(), &Signature<decltype(Members)>::template invoke<Protocol, Members>}...};
    return {operations, Protocol::allowedClasses};
}

} // namespace detail

} // namespace portavo::ipc
