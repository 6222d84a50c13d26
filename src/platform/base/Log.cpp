/*
 * Passes each log line to the observers, then to the standard error stream and the log file if
 * they are enabled. All of it goes through one process-wide Sinks object, made at first use, which
 * is also when the environment is read; later changes to the variables have no effect.
 */
#include "platform/base/Log.h"

#include "platform/base/Format.h"
#include "platform/files/File.h"
#include "platform/system/processes/Environment.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace portavo {
namespace {

struct Sinks {
    const bool echoes = environment::get("PORTAVO_LOG") == "stderr";
    const bool isVerbose = environment::get("PORTAVO_VERBOSE") == "1";
    Guarded<std::optional<files::File>> file;
    Signal<LogLevel, std::string> written;
    std::atomic<bool> wasObserved = false;
};

Sinks& sinks() {
    // Never destroyed, so destructors of static objects can still log while the process exits.
    static auto& shared = *new Sinks;
    return shared;
}

/// "PVManager::submit" out of "void portavo::PVManager::submit(int)".
std::string_view shortName(std::string_view signature) {
    constexpr std::string_view prefix = "portavo::";
    // The parameters go first, so that a space among them cannot be taken for the one before the
    // name. Without any space, rfind gives npos, and npos + 1 wraps to 0, so nothing is removed.
    signature = signature.substr(0, signature.find('('));
    signature.remove_prefix(signature.rfind(' ') + 1);
    if (signature.starts_with(prefix))
        signature.remove_prefix(prefix.size());
    return signature;
}

} // namespace

Result<void> Log::open() {
    const Path path = "/private/var/log/portavo.log";
    TRY(files::createFolders(path.parent()));
    sinks().file.set(TRY(files::File::openForAppending(path, 0640)));
    return {};
}

bool Log::wants(LogLevel level) {
    return level != LogLevel::Verbose || sinks().isVerbose || sinks().wasObserved;
}

void Log::write(LogLevel level, std::string_view function, unsigned line,
                std::string_view message) {
    // Comes before the verbose check, because observers receive verbose lines that the file does
    // not.
    sinks().written.announce(level, std::string(message));
    if (level == LogLevel::Verbose && !sinks().isVerbose)
        return;

    // Indexed by the value of LogLevel, so the order must match the enumeration.
    constexpr std::array levelNames = {"error", "warning", "info", "verbose"};
    const std::string text =
        fmt::format("{} [{}] <{}> {}:{}: {}\n", Date::now().formatted("%F %T"), ::getpid(),
                    levelNames.at(std::to_underlying(level)), function, line, message);
    if (sinks().echoes)
        std::fputs(text.c_str(), stderr);
    // The lock is held during the write, so threads append their lines one at a time.
    sinks().file.with([&](auto& file) {
        if (file)
            std::ignore = file->write(text); // There is nowhere to report a log that fails.
    });
}

void Log::write(LogLevel level, std::string_view message, std::source_location where) {
    write(level, shortName(where.function_name()), where.line(), message);
}

Observation Log::observe(std::function<void(const LogLevel&, const std::string&)> observer) {
    // Set before the observer is added, so wants() already admits verbose lines when it starts to
    // listen. It is never cleared.
    sinks().wasObserved = true;
    return sinks().written.observe(std::move(observer));
}

} // namespace portavo
