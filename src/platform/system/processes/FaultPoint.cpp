#include "platform/system/processes/FaultPoint.h"

#include "platform/system/processes/Environment.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <map>
#include <mutex>
#include <string>

namespace portavo {
namespace {

const std::optional<std::string>& chosenPoint() {
    static const std::optional<std::string> chosen = [] -> std::optional<std::string> {
        std::optional<std::string> value = environment::get("PORTAVO_FAULT_POINT");
        const std::size_t colon = value ? value->find(':') : std::string::npos;
        if (colon == std::string::npos)
            return value;
        if (std::string_view(*value).substr(0, colon) != program_invocation_short_name)
            return std::nullopt;
        return value->substr(colon + 1);
    }();
    return chosen;
}

} // namespace

void faultPoint(std::string_view name) {
    const auto& chosen = chosenPoint();
    if (chosen && *chosen == name)
        std::raise(SIGKILL);
}

void countedFaultPoint(std::string_view name) {
    const auto& chosen = chosenPoint();
    if (!chosen || chosen->size() <= name.size() || !chosen->starts_with(name) ||
        (*chosen)[name.size()] != '#')
        return;
    unsigned long wanted = 0;
    const char* digits = chosen->data() + name.size() + 1;
    const char* end = chosen->data() + chosen->size();
    if (std::from_chars(digits, end, wanted).ptr != end)
        return;
    static std::mutex lock;
    static std::map<std::string, unsigned long, std::less<>> passed;
    const std::lock_guard guard(lock);
    auto found = passed.find(name);
    if (found == passed.end())
        found = passed.emplace(std::string(name), 0).first;
    if (++found->second == wanted)
        std::raise(SIGKILL);
}

} // namespace portavo
