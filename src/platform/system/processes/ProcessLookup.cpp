/*
 * Walks /proc and compares the `comm` file of each numbered folder with the name, to give all
 * matching ids or just the lowest.
 */
#include "platform/system/processes/ProcessLookup.h"

#include "platform/base/text/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace portavo {

namespace {

/// False also for a process that has just ended.
bool hasCommandName(const std::filesystem::path& process, std::string_view name) {
    std::ifstream file(process / "comm");
    std::string commandName;
    return std::getline(file, commandName) && commandName == name;
}

} // namespace

std::optional<std::vector<int>> lookupProcessIdentifiersByName(std::string_view name) {
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc", error);
    if (error)
        return std::nullopt;

    std::vector<int> identifiers;
    for (; !error && entry != end(entry); entry.increment(error)) {
        // Entries such as "self" or "meminfo" are no numbers and are passed over before a `comm`
        // is looked for.
        auto identifier = text::toInteger(entry->path().filename().native());
        if (identifier && hasCommandName(entry->path(), name))
            identifiers.push_back(static_cast<int>(*identifier));
    }
    std::ranges::sort(identifiers);
    return identifiers;
}

int lookupProcessIdentifierByName(std::string_view name) {
    auto identifiers = lookupProcessIdentifiersByName(name);
    // 0 stands both for no match and for a process table that cannot be read; a caller that must
    // tell them apart needs the list.
    return identifiers && !identifiers->empty() ? identifiers->front() : 0;
}

} // namespace portavo
