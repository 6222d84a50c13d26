#include "platform/base/queues/Clock.h"

#include "platform/base/Format.h"
#include "platform/base/queues/Scheduler.h"
#include "platform/base/queues/Semaphore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace portavo {
namespace {

constexpr const char* isoPattern = "%Y-%m-%dT%H:%M:%S";

/// Kept to the years that four digits can name.
double withinCalendar(double seconds) {
    return std::isnan(seconds) ? 0 : std::clamp(seconds, -30610224000.0, 253402300799.0);
}

std::string format(double seconds, const char* pattern, decltype(::gmtime_r) breakDown) {
    const auto time = static_cast<std::time_t>(std::floor(withinCalendar(seconds)));
    std::tm parts{};
    breakDown(&time, &parts);
    std::array<char, 256> buffer{};
    return {buffer.data(), std::strftime(buffer.data(), buffer.size(), pattern, &parts)};
}

} // namespace

Clock::TimePoint Clock::now() {
    return Scheduler::shared().now();
}

void Clock::sleep(Seconds duration) {
    Event().waitFor(duration);
}

void Clock::advance(Seconds duration) {
    Scheduler::shared().advance(duration);
}

Date Date::now() {
    const Seconds sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date{sinceEpoch.count()} + Scheduler::shared().offset();
}

std::optional<Date> Date::fromIso8601(std::string_view text) {
    const std::string terminated(text);
    std::tm parts{};
    const char* end = ::strptime(terminated.c_str(), isoPattern, &parts);
    if (!end)
        return std::nullopt;
    std::string_view rest(end);
    double fraction = 0;
    if (rest.starts_with('.'))
        rest = {std::from_chars(rest.begin(), rest.end(), fraction, std::chars_format::fixed).ptr,
                rest.end()};
    if (rest != "Z")
        return std::nullopt;
    return Date{static_cast<double>(::timegm(&parts)) + fraction};
}

std::string Date::iso8601() const {
    const double seconds = withinCalendar(secondsSince1970);
    std::string text = format(seconds, isoPattern, ::gmtime_r);
    if (const double fraction = seconds - std::floor(seconds); fraction > 0)
        text += fmt::format(".{:09}", std::min(std::llround(fraction * 1e9), 999'999'999LL));
    return text + 'Z';
}

std::string Date::formatted(const std::string& pattern) const {
    return format(secondsSince1970, pattern.c_str(), ::localtime_r);
}

std::string Date::description() const {
    return format(secondsSince1970, "%Y-%m-%d %H:%M:%S +0000", ::gmtime_r);
}

} // namespace portavo
