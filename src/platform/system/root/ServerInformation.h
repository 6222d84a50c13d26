#pragma once

#include "platform/files/Path.h"

/// Whether the system in a folder is a server. Thread-safe.
namespace portavo::serverInformation {

// As a system itself sees them.
inline constexpr std::string_view serverApplication = "/Applications/Hostdesk.app/";
inline constexpr std::string_view serverVersionFile =
    "/System/Library/Basework/ServerVersion.plist";
inline constexpr std::string_view setupDoneMarker = "/private/var/db/.ServerSetupDone";

/// It has the server application, or the version file that the application installs.
bool isServerVolume(const Path& root);
/// The server's first set-up has been completed.
bool isConfigured(const Path& root);

} // namespace portavo::serverInformation
