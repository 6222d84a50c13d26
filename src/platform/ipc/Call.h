#pragma once

#include "platform/base/values/Coding.h"
#include "platform/ipc/Protocol.h"

#include <tuple>

// Between typed calls and their values. Connection.h and Proxy.h use this, and a tool that lists
// a protocol's operations (interfaceOf(), forEachOperation()).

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
        Access access;
        /// Answers no without the object, for a caller that may not use the operation.
        void (*refuse)(CallReader& call);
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

template <typename Entry>
inline constexpr bool isAnswering = false;
template <auto Member, auto Answer>
inline constexpr bool isAnswering<Answering<Member, Answer>> = true;

/// An entry of a list of operations is the member, or answering<> made of it.
template <auto Entry>
constexpr auto memberOf() {
    if constexpr (isAnswering<std::remove_cvref_t<decltype(Entry)>>)
        return Entry.member;
    else
        return Entry;
}

template <auto Member, typename List>
inline constexpr bool isListed = false;
template <auto Member, auto... Members>
inline constexpr bool isListed<Member, Operations<Members...>> =
    (std::is_same_v<Operations<Member>, Operations<memberOf<Members>()>> || ...);
template <auto Member, typename Open, typename Privileged>
inline constexpr bool isListed<Member, Gated<Open, Privileged>> =
    isListed<Member, Open> || isListed<Member, Privileged>;

template <typename List>
inline constexpr bool isGated = false;
template <typename Open, typename Privileged>
inline constexpr bool isGated<Gated<Open, Privileged>> = true;

template <typename T>
inline constexpr bool isReply = false;
template <typename... Values>
inline constexpr bool isReply<Reply<Values...>> = true;

/// How a value of a reply says no.
template <typename T>
T refusal() {
    if constexpr (std::is_same_v<T, std::optional<Error>>)
        return Error(PlatformError::NotAllowed, "The caller may not use this operation");
    else
        return T{};
}
template <typename... Values>
void refuse(const Reply<Values...>& reply) {
    reply(refusal<Values>()...);
}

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

    /// Still reads the call, so that one which does not fit its operation closes the connection.
    template <auto Entry>
    static void refuse(CallReader& call) {
        [[maybe_unused]] auto parameters = call.read<std::decay_t<Parameters>...>();
        if constexpr (isReply<Last>) {
            const Last& reply = std::get<sizeof...(Parameters) - 1>(parameters);
            if constexpr (isAnswering<std::remove_cvref_t<decltype(Entry)>>)
                reply(Entry.answer);
            else
                detail::refuse(reply);
        }
    }
};

template <typename Protocol, auto Entry, Access access>
constexpr Interface::Operation operationOf() {
    static_assert(access == Access::Privileged ||
                      !isAnswering<std::remove_cvref_t<decltype(Entry)>>,
                  "Only a privileged operation is refused");
    constexpr auto member = memberOf<Entry>();
    using Shape = Signature<std::remove_const_t<decltype(member)>>;
    return {nameOf<member>(), &Shape::template invoke<Protocol, member>, access,
            &Shape::template refuse<Entry>};
}

template <typename Protocol, auto... Members>
Interface interfaceOf(Operations<Members...>) {
    static constexpr Interface::Operation operations[] = {
        operationOf<Protocol, Members, Access::Open>()...};
    return {operations, Protocol::allowedClasses};
}

template <typename Protocol, auto... Open, auto... Privileged>
Interface interfaceOf(Gated<Operations<Open...>, Operations<Privileged...>>) {
    static_assert(!(isListed<memberOf<Open>(), Operations<Privileged...>> || ...),
                  "An operation is either open or privileged");
    static constexpr Interface::Operation operations[] = {
        operationOf<Protocol, Open, Access::Open>()...,
        operationOf<Protocol, Privileged, Access::Privileged>()...};
    return {operations, Protocol::allowedClasses};
}

template <auto... Members, typename Visitor>
void visitEach(Operations<Members...>, Access access, Visitor& visit) {
    (visit.template operator()<memberOf<Members>()>(access), ...);
}
template <typename Open, typename Privileged, typename Visitor>
void visitEach(Gated<Open, Privileged>, Access, Visitor& visit) {
    visitEach(Open(), Access::Open, visit);
    visitEach(Privileged(), Access::Privileged, visit);
}

} // namespace detail

/// The protocol's operations, as a connection exports them.
template <typename Protocol>
Interface interfaceOf() {
    return detail::interfaceOf<Protocol>(typename Protocol::Operations());
}

/// The name that a call of the operation carries.
template <auto Member>
constexpr std::string_view operationName() {
    return detail::nameOf<Member>();
}

/// Whether the operation has a reply, as its last parameter.
template <auto Member>
inline constexpr bool answers = detail::isReply<typename detail::Signature<decltype(Member)>::Last>;

/// Calls `visit.template operator()<&Protocol::operation>(access)` for each operation.
template <typename Protocol, typename Visitor>
void forEachOperation(Visitor visit) {
    detail::visitEach(typename Protocol::Operations(), Access::Open, visit);
}

} // namespace portavo::ipc
