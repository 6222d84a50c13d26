#pragma once

#include "platform/files/Path.h"

namespace portavo {

class PVSystem_FileManagerProtocol;

/// What a system's configuration file says about the computer it ran on. Thread-safe.
class PVSystemConfiguration {
public:
    PVSystemConfiguration() = delete;

    /// The configuration file, made available. Old systems keep it in another place.
    static std::optional<Path> preferencesFileForSystem(PVSystem_FileManagerProtocol& system);

    /// The computer's name, as its owner set it.
    static std::optional<std::string> systemNameForSystem(PVSystem_FileManagerProtocol& system);
    /// The device model code, such as "DralmontLaptop12,1".
    static std::optional<std::string> modelForSystem(PVSystem_FileManagerProtocol& system);
    /// Such as "Dralmont Laptop"; the name of the computer line if the model is not known.
    static std::string humanReadableModelForSystem(PVSystem_FileManagerProtocol& system);
};

} // namespace portavo
