#pragma once

#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <optional>
#include <string>

/// The preboot volume of this computer, where a running system leaves word for its next start-up.
/// Thread-safe.
namespace portavo::preboot {

/// Names this system's folder on the volume, and never changes. Asking also makes the folders of
/// the two files below. None if that cannot be done.
std::optional<std::string> identifier();

/// While this file is there, the next start-up is to finish a migration.
Path migrationModeMarker(const std::string& identifier);
/// The kernel's arguments for that start-up.
Path bootFile(const std::string& identifier);

/// Whether the marker is there. Asking makes nothing.
bool isInMigrationMode();
/// Durably removes both files, the marker last.
Result<void> removeStartupFiles();

} // namespace portavo::preboot
