#pragma once

#include <cstdint>

// The numbers are stored in request files and cross between processes.

namespace portavo {

enum class PVRequestType : std::uint64_t {
    Unknown = 0,
    OSUpgrade = 1,
    /// From another computer, a disk or a backup.
    Traditional = 2,
    Windows = 3,
    SoftwareUpdate = 4,
};

constexpr bool isUpgradeOrSoftwareUpdate(PVRequestType type) {
    return type == PVRequestType::OSUpgrade || type == PVRequestType::SoftwareUpdate;
}

constexpr bool isTraditionalOrWindows(PVRequestType type) {
    return type == PVRequestType::Traditional || type == PVRequestType::Windows;
}

enum class PVRequestState : std::uint64_t {
    /// New, not yet accepted.
    Unknown = 0,
    /// Accepted; the run is under way.
    Standard = 1,
    /// The staged items wait to be put in place at a restart.
    AwaitingShove = 2,
    AwaitingReboot = 3,
    /// The restart has happened and the work that follows it is due.
    PostReboot = 4,
    Done = 5,
    Canceled = 6,
};

enum class PVRequestOriginatingApplication : std::uint64_t {
    Unknown = 0,
    /// The migration application.
    Movanti = 1,
    MovantiCLI = 2,
    /// The first-start setup application.
    Ondra = 3,
    OndraFactory = 4,
    DralUpdateAssistant = 5,
};

} // namespace portavo
