#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Processes of the machine by their short command name. The kernel keeps only the first 15 bytes
// of it, so a longer name never matches. These are not this computer's processes: signal none.

namespace portavo {

/// In ascending order. None if the process table cannot be read.
std::optional<std::vector<int>> lookupProcessIdentifiersByName(std::string_view name);
/// The first of those, or 0.
int lookupProcessIdentifierByName(std::string_view name);

} // namespace portavo
