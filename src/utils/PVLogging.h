/*
 * Puts format strings that are checked at compile time in front of the log. The methods named
 * after a level hand their text to log(), which asks Log::wants() before write() does any
 * formatting. Only the formatting is saved that way: the arguments themselves are evaluated at the
 * call.
 */
#pragma once

#include "platform/base/Format.h"
#include "platform/base/Log.h"

#include <source_location>
#include <type_traits>

namespace portavo {

/// The library's log: `PVLogging::info("Copied {} items to {}", count, path);`
/// A line carries its function and line number, and is formatted only if it will be written.
class PVLogging {
    template <typename... Arguments>
    struct LocatedFormat {
        // Converts implicitly, so a plain literal can be passed. The default argument is evaluated
        // where that conversion happens, which makes `where` the caller's place.
        template <typename Text>
        consteval LocatedFormat(const Text& text,
                                std::source_location caller = std::source_location::current())
            : format(text), where(caller) {}

        fmt::format_string<const Arguments&...> format;
        std::source_location where;
    };

    // type_identity_t keeps the text out of template deduction. The argument types come from the
    // values alone, since a literal could not be matched to a LocatedFormat.
    template <typename... Arguments>
    using Format = LocatedFormat<std::type_identity_t<Arguments>...>;

public:
    template <typename... Arguments>
    static void log(LogLevel level, Format<Arguments...> text, const Arguments&... arguments) {
        if (Log::wants(level))
            write(level, text.where, text.format, fmt::make_format_args(arguments...));
    }

    template <typename... Arguments>
    static void error(Format<Arguments...> text, const Arguments&... arguments) {
        // The text is a LocatedFormat by now and is copied as it is, so the location stays that of
        // the outer call.
        log(LogLevel::Error, text, arguments...);
    }

    template <typename... Arguments>
    static void warning(Format<Arguments...> text, const Arguments&... arguments) {
        log(LogLevel::Warning, text, arguments...);
    }

    template <typename... Arguments>
    static void info(Format<Arguments...> text, const Arguments&... arguments) {
        log(LogLevel::Information, text, arguments...);
    }

    template <typename... Arguments>
    static void verbose(Format<Arguments...> text, const Arguments&... arguments) {
        log(LogLevel::Verbose, text, arguments...);
    }

    static void logType(LogLevel level, std::string_view function, unsigned line,
                        std::string_view message);

private:
    static void write(LogLevel level, std::source_location where, fmt::string_view format,
                      fmt::format_args arguments);
};

} // namespace portavo
