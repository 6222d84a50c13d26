#pragma once

#include "platform/files/Path.h"

#include <string>

namespace portavo {

/// A file that a copy from the agent of a PC writes.
struct PVNWindowsFile {
    /// The agent's name for it: an "x-migration://" location for a component's file, the path
    /// relative to the copied path (components joined by "/") for a path's.
    std::string path;
    /// Where it is written on this computer.
    Path localPath;
};

} // namespace portavo
