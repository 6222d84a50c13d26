#pragma once

#include <cstdint>
#include <string_view>

namespace portavo {

/// The panes of the assistant, in the numbers that stories and logs use.
enum class PVPaneIdentifier : std::uint64_t {
    Unknown = 0,
    Welcome = 1,
    SourceSelection = 2,
    Customize = 3,
    Progress = 4,
    Summary = 5,
    Done = 6,
    /// This computer serves as the source of another.
    SourceAwaitingSelection = 7,
    /// The inline minor system update.
    Update = 8,
    Restart = 9,
};

/// The role that the person chose on the welcome pane.
enum class PVMigrateMode : std::uint64_t {
    NotChosen = 0,
    ToAnotherDral = 1,
    FromDralSources = 2,
    FromWindows = 3,
};

/// How the host started the assistant. Any other value lets the daemon's state decide.
enum class PVStartUpMode : std::uint64_t {
    Decide = 0,
    ResumeAfterUpdate = 1,
    LaunchedByMigrationApp = 3,
};

/// What the host shows over the pane and then hands back with returnFromSideTrip().
enum class PVSideTrip : std::uint64_t {
    WiFiSettings = 0,
    TermsAgreement = 1,
};

/// The stable name of a pane, for stories, logs and window identifiers.
std::string_view paneName(PVPaneIdentifier pane);

} // namespace portavo
