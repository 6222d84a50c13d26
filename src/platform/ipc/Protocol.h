#pragma once

#include <functional>
#include <span>
#include <string_view>

/// Messages between the processes of one system root. docs/messages.md has the wire format.
///
/// A protocol is an abstract class. Its proxy and its dispatch both come from that declaration:
///
///     class Greeter {
///     public:
///         virtual void wave(int times) = 0;
///         virtual void greet(const std::string& name, ipc::Reply<std::string> reply) = 0;
///
///         using Operations = ipc::Operations<&Greeter::wave, &Greeter::greet>;
///         static constexpr ipc::ClassNames allowedClasses{};
///     };
///
/// An argument is of any type that platform/base/values/Coding.h knows. `allowedClasses` names the
/// classes that an Object inside an argument or a reply may have.
namespace portavo::ipc {

/// The last parameter of an operation that answers. It may be called from any thread and at any
/// later time; only the first call counts.
template <typename... Values>
using Reply = std::function<void(Values...)>;

using ClassNames = std::span<const std::string_view>;

/// The member functions of a protocol that may be called from another process.
template <auto... Members>
struct Operations {
    /// For a protocol that extends another.
    template <auto... Further>
    using With = Operations<Members..., Further...>;
};

/// The operations of a service whose callers differ in their rights. Each is in one of the two
/// lists, so a new one cannot be exported without saying who may call it:
///
///     using Open = ipc::Operations<&Greeter::greet>;
///     using Privileged = ipc::Operations<&Greeter::wave>;
///     using Operations = ipc::Gated<Open, Privileged>;
///
/// An open operation reaches every caller that the service let in. A privileged one reaches only
/// those that the exporting side's gate admits (Connection::setExportedObject); any other caller's
/// call never reaches the object and is answered no: false, zero, none, empty, or an error where
/// the reply is an optional error. An operation whose "no" is another value is listed as
/// `ipc::answering<&Protocol::operation, value>`.
template <typename Open, typename Privileged>
struct Gated;
template <auto... Open, auto... Privileged>
struct Gated<Operations<Open...>, Operations<Privileged...>> {};

enum class Access { Open, Privileged };

/// A privileged operation that a refused caller gets `Answer` from.
template <auto Member, auto Answer>
struct Answering {
    static constexpr auto member = Member;
    static constexpr auto answer = Answer;
};
template <auto Member, auto Answer>
inline constexpr Answering<Member, Answer> answering{};

} // namespace portavo::ipc
