#pragma once

#include <optional>
#include <string>

namespace portavo {

class PVSystem_FileManagerProtocol;

/// What a system's configuration file says about the computer it ran on. Thread-safe.
class PVSystemConfiguration {
public:
    PVSystemConfiguration() = delete;

    /// The computer's name, as its owner set it.
    static std::optional<std::string> systemNameForSystem(PVSystem_FileManagerProtocol& system);
    /// The device model code, such as "DralmontBook12,1".
    static std::optional<std::string> modelForSystem(PVSystem_FileManagerProtocol& system);
    /// Such as "Dralmont Book"; the name of the computer line if the model is not known.
    static std::string humanReadableModelForSystem(PVSystem_FileManagerProtocol& system);
};

} // namespace portavo
