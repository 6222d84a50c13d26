#pragma once

#include "platform/base/Result.h"
#include "platform/base/queues/Observable.h"

#include <source_location>
#include <string>
#include <string_view>

namespace portavo {

enum class LogLevel { Error = 0, Warning = 1, Information = 2, Verbose = 3 };

/// Where the process's log lines go. Code above the platform layer writes through PVLogging.
class Log {
public:
    /// Appends to "/private/var/log/portavo.log" from now on. Before that, lines are dropped.
    /// With PORTAVO_LOG=stderr in the environment they also go to the standard error stream.
    static Result<void> open();

    /// Verbose lines are written only with PORTAVO_VERBOSE=1 in the environment, or to observers.
    static bool wants(LogLevel level);

    static void write(LogLevel level, std::string_view function, unsigned line,
                      std::string_view message);
    static void write(LogLevel level, std::string_view message,
                      std::source_location where = std::source_location::current());

    /// Called on the logging thread for every line.
    static Observation observe(std::function<void(const LogLevel&, const std::string&)> observer);
};

} // namespace portavo
