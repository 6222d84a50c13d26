#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace portavo {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

/// The steady clock behind every timer, timed wait and measured duration.
class Clock {
public:
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Seconds>;

    static TimePoint now();
    static Seconds since(TimePoint start) { return now() - start; }

    /// Only for a delay that nothing could cut short. To wait for something, use an Event.
    static void sleep(Seconds duration);

    /// For tests: jumps ahead, which fires the timers and ends the waits that fall due.
    /// Date::now() jumps along.
    static void advance(Seconds duration);
};

/// A moment of calendar time.
struct Date {
    double secondsSince1970 = 0;

    static Date now();
    static std::optional<Date> fromIso8601(std::string_view text);

    /// In UTC, as "2026-03-01T09:30:00Z", with a fraction where there is one.
    std::string iso8601() const;
    /// In local time, by a strftime pattern.
    std::string formatted(const std::string& pattern) const;
    std::string description() const;

    Date operator+(Seconds duration) const { return {secondsSince1970 + duration.count()}; }
    Seconds operator-(Date earlier) const {
        return Seconds(secondsSince1970 - earlier.secondsSince1970);
    }
    auto operator<=>(const Date&) const = default;
};

} // namespace portavo
