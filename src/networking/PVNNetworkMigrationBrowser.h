#pragma once

#include <string>

namespace portavo {

/// Finds the computers on the local network that offer themselves as a source. Thread-safe.
// TODO(network): browse.
class PVNNetworkMigrationBrowser {
public:
    /// Names a server of this computer, so that it is not taken for another's.
    static void addLocalInstanceName(const std::string& /*name*/) {}
};

} // namespace portavo
