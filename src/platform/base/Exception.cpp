/*
 * Captures raw return addresses when an exception is made and turns them into text only in
 * callStackSymbols(), so throwing does not pay for the symbol lookup.
 */
#include "platform/base/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace portavo {
namespace {

constexpr int deepestCallStack = 64;

struct Free {
    void operator()(void* memory) const { std::free(memory); }
};

} // namespace

Exception::Exception(std::string name, const std::string& reason)
    : std::runtime_error(reason), m_name(std::move(name)), m_callStack(deepestCallStack) {
    // The vector starts with room for 64 frames and shrinks to the number that backtrace() filled
    // in.
    m_callStack.resize(static_cast<std::size_t>(backtrace(m_callStack.data(), deepestCallStack)));
}

Exception Exception::from(const std::exception& exception) {
    // One of our own is copied whole, which keeps the stack of the place where it was first made.
    if (const auto* ours = dynamic_cast<const Exception*>(&exception))
        return *ours;
    const char* mangled = typeid(exception).name();
    std::unique_ptr<char, Free> name(abi::__cxa_demangle(mangled, nullptr, nullptr, nullptr));
    return {name ? name.get() : mangled, exception.what()};
}

std::vector<std::string> Exception::callStackSymbols() const {
    // The array and its strings are one allocation, so a single free releases both, after the
    // strings are copied out.
    std::unique_ptr<char*, Free> symbols(
        backtrace_symbols(m_callStack.data(), static_cast<int>(m_callStack.size())));
    if (!symbols)
        return {};
    return {symbols.get(), symbols.get() + m_callStack.size()};
}

} // namespace portavo
