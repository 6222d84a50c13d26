#include "platform/system/processes/FaultPoint.h"

#include "platform/base/queues/Clock.h"
#include "platform/system/processes/Environment.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace portavo {
namespace {

enum class Action { Kill, Hold, Stop };

struct Chosen {
    std::string point;
    Action action = Action::Kill;
    /// How long a hold lasts; for ever without.
    std::optional<unsigned> seconds;
};

/// The seconds of "hold5s".
std::optional<unsigned> heldSeconds(std::string_view named) {
    if (!named.starts_with("hold") || !named.ends_with('s') || named.size() <= 5)
        return std::nullopt;
    unsigned seconds = 0;
    const char* end = named.data() + named.size() - 1;
    if (std::from_chars(named.data() + 4, end, seconds).ptr != end)
        return std::nullopt;
    return seconds;
}

const std::optional<Chosen>& chosenPoint() {
    static const std::optional<Chosen> chosen = [] -> std::optional<Chosen> {
        const std::optional<std::string> value = environment::get("PORTAVO_FAULT_POINT");
        if (!value)
            return std::nullopt;
        std::string_view point = *value;
        if (const std::size_t colon = point.find(':'); colon != std::string_view::npos) {
            if (point.substr(0, colon) != program_invocation_short_name)
                return std::nullopt;
            point.remove_prefix(colon + 1);
        }
        Action action = Action::Kill;
        std::optional<unsigned> seconds;
        if (const std::size_t equals = point.rfind('='); equals != std::string_view::npos) {
            const std::string_view named = point.substr(equals + 1);
            seconds = heldSeconds(named);
            if (named == "hold" || seconds)
                action = Action::Hold;
            else if (named == "stop")
                action = Action::Stop;
            else
                return std::nullopt;
            point = point.substr(0, equals);
        }
        return Chosen{std::string(point), action, seconds};
    }();
    return chosen;
}

void act(const Chosen& chosen) {
    if (chosen.action == Action::Kill)
        std::raise(SIGKILL);
    std::fprintf(stderr, "%s: held at %s\n", program_invocation_short_name, chosen.point.c_str());
    std::fflush(stderr);
    if (chosen.action == Action::Stop) {
        std::raise(SIGSTOP);
        return;
    }
    if (chosen.seconds) {
        Clock::sleep(std::chrono::seconds(*chosen.seconds));
        return;
    }
    // Never destroyed: the thread waits in them until the process ends.
    static auto& lock = *new std::mutex;
    static auto& never = *new std::condition_variable;
    std::unique_lock held(lock);
    never.wait(held, [] { return false; });
}

} // namespace

void faultPoint(std::string_view name) {
    const auto& chosen = chosenPoint();
    if (chosen && chosen->point == name)
        act(*chosen);
}

void countedFaultPoint(std::string_view name) {
    const auto& chosen = chosenPoint();
    if (!chosen)
        return;
    const std::string_view point = chosen->point;
    if (point.size() <= name.size() || !point.starts_with(name) || point[name.size()] != '#')
        return;
    unsigned long wanted = 0;
    const char* digits = point.data() + name.size() + 1;
    const char* end = point.data() + point.size();
    if (std::from_chars(digits, end, wanted).ptr != end)
        return;
    static std::mutex lock;
    static std::map<std::string, unsigned long, std::less<>> passed;
    {
        const std::lock_guard guard(lock);
        auto found = passed.find(name);
        if (found == passed.end())
            found = passed.emplace(std::string(name), 0).first;
        if (++found->second != wanted)
            return;
    }
    act(*chosen);
}

} // namespace portavo
