#pragma once

#include "platform/base/Error.h"

#include <expected>
#include <utility>

namespace portavo {

template <typename T = void>
using Result = std::expected<T, Error>;

/// `return fail(error);`, or `return fail(domain, code, message);` to make the error on the spot.
template <typename... Arguments>
[[nodiscard]] std::unexpected<Error> fail(Arguments&&... arguments) {
    return std::unexpected<Error>(std::in_place, std::forward<Arguments>(arguments)...);
}

} // namespace portavo

/// Gives the value of a Result, or returns its error from the enclosing function.
#define TRY(...)                                                                                   \
    __extension__({                                                                                \
        auto tried_ = (__VA_ARGS__);                                                               \
        if (!tried_) [[unlikely]]                                                                  \
            return std::unexpected(std::move(tried_).error());                                     \
        *std::move(tried_);                                                                        \
    })
