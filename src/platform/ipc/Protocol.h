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

} // namespace portavo::ipc
