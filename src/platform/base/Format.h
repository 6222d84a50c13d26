#pragma once

#include <fmt/format.h>

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Teaches fmt the project's types: whatever has a description(), a shared pointer to such a thing,
// an optional, and a scoped enumeration (as its number). What is absent prints as "(null)".

namespace portavo {

template <typename T>
concept Describable = requires(const T& object) {
    { object.description() } -> std::convertible_to<std::string>;
};

inline constexpr std::string_view absentText = "(null)";

} // namespace portavo

template <portavo::Describable T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
    auto format(const T& object, fmt::format_context& context) const {
        return fmt::formatter<std::string_view>::format(object.description(), context);
    }
};

template <typename T>
struct fmt::formatter<std::shared_ptr<T>> : fmt::formatter<std::string_view> {
    auto format(const std::shared_ptr<T>& object, fmt::format_context& context) const {
        return object ? fmt::format_to(context.out(), "{}", *object)
                      : fmt::formatter<std::string_view>::format(portavo::absentText, context);
    }
};

template <typename T>
struct fmt::formatter<std::optional<T>> : fmt::formatter<T> {
    auto format(const std::optional<T>& value, fmt::format_context& context) const {
        return value ? fmt::formatter<T>::format(*value, context)
                     : fmt::format_to(context.out(), "{}", portavo::absentText);
    }
};

template <typename T>
    requires std::is_scoped_enum_v<T> && (!std::same_as<T, std::byte>)
struct fmt::formatter<T> : fmt::formatter<long long> {
    auto format(T value, fmt::format_context& context) const {
        return fmt::formatter<long long>::format(static_cast<long long>(value), context);
    }
};
