/*
 * Hands lines to Log::write: logType() with a finished message and the caller's own function and
 * line, write() after formatting the text.
 */
#include "utils/PVLogging.h"

namespace portavo {

void PVLogging::logType(LogLevel level, std::string_view function, unsigned line,
                        std::string_view message) {
    Log::write(level, function, line, message);
}

void PVLogging::write(LogLevel level, std::source_location where, fmt::string_view format,
                      fmt::format_args arguments) {
    Log::write(level, fmt::vformat(format, arguments), where);
}

} // namespace portavo
