#pragma once

#include <cstdint>

namespace portavo {

/// Who may use the services that change accounts and serve this computer: the superuser, and the
/// account that first-start setup runs as. Thread-safe.
class PVDaemonPeer {
public:
    PVDaemonPeer() = delete;

    static constexpr const char* setupAccountName = "_onsetupuser";

    /// Looks the setup account up in this computer's directory on every call.
    static bool isPrivileged(std::uint32_t effectiveUserId);
    static bool isSetupAccount(std::uint32_t effectiveUserId);
};

} // namespace portavo
