#include "platform/system/processes/Environment.h"

#include "platform/base/Guarded.h"

#include <unistd.h>

#include <cstdlib>

namespace portavo::environment {
namespace {

using Changes = std::map<std::string, std::optional<std::string>>;

Guarded<Changes>& changes() {
    static auto& table = *new Guarded<Changes>;
    return table;
}

} // namespace

std::optional<std::string> get(const std::string& name) {
    return changes().with([&](const Changes& changed) -> std::optional<std::string> {
        if (const auto change = changed.find(name); change != changed.end())
            return change->second;
        if (const char* value = std::getenv(name.c_str()))
            return value;
        return std::nullopt;
    });
}

void set(const std::string& name, std::optional<std::string> value) {
    changes().with([&](Changes& changed) { changed[name] = std::move(value); });
}

Variables all() {
    Variables variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (const std::size_t equals = text.find('='); equals != text.npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    for (const auto& [name, value] : changes().get()) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    return variables;
}

} // namespace portavo::environment
